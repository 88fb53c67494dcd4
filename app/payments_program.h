#pragma once
// The payments program: one window, TForm1, and the message loop.
//
//   payments                    runs the window until it is closed
//   payments --screenshot FILE  lets the window settle, writes its client
//                               area to FILE (PNG) and ends; no dialog waits
//                               for an answer and errors also go to stderr

namespace qvn::app {

int RunPayments(int argc, char** argv);

}  // namespace qvn::app
