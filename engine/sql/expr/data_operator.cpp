/*
 * Gives each TQVNDataOperator the text of its enumerator name, taken from a table indexed by the
 * enumerator's value.
 */
#include "engine/sql/expr/data_operator.h"

#include <array>

namespace qvn {
namespace {

// Entries must follow the enumerator order exactly. Because the size is DataOperatorCount, a new
// operator with no name here leaves an empty trailing entry instead of failing to compile.
constexpr std::array<std::string_view, DataOperatorCount> DataOperatorNames = {
    "doUNDEFINED",    "doEQ",     "doNE",       "doGT",      "doLT",        "doGE",          "doLE",
    "doNOT",          "doAND",    "doOR",       "doIN",      "doNOTIN",     "doEXISTS",      "doBETWEEN",
    "doNOTBETWEEN",   "doLIKE",   "doNOTLIKE",  "doISNULL",  "doISNOTNULL", "doTRUE",        "doFALSE",
    "doADD",          "doSUB",    "doMUL",      "doDIV",     "doCONCAT",    "doUPPER",       "doLOWER",
    "doTRIM",         "doLTRIM",  "doRTRIM",    "doLENGTH",  "doPOS",       "doSUBSTRING",   "doSUM",
    "doAVG",          "doMIN",    "doMAX",      "doCOUNT",   "doCOUNTALL",  "doSYSDATE",     "doCURRENT_DATE",
    "doCURRENT_TIME", "doTODATE", "doTOSTRING", "doEXTRACT", "doCAST",      "doLASTAUTOINC", "doMIMETOBIN",
    "doROWNUM",       "doABS",    "doACOS",     "doASIN",    "doATAN",      "doCEIL",        "doCOS",
    "doEXP",          "doFLOOR",  "doLOG",      "doPOWER",   "doRAND",      "doROUND",       "doSIGN",
    "doSIN",          "doSQR",    "doSQRT"};

}  // namespace

std::string_view DataOperatorName(TQVNDataOperator Operator) {
  // The uint8_t enum can hold values at or past DataOperatorCount. Those give "doUNKNOWN" instead
  // of indexing past the table.
  return Operator < DataOperatorCount ? DataOperatorNames[Operator] : std::string_view("doUNKNOWN");
}

}  // namespace qvn
