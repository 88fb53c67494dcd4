#include "platform/ui/form_font.h"

#include <QFontDatabase>
#include <cstdlib>

namespace qvn::platform {

QFont FormFont(const QString& Family, int PixelHeight) {
  QFont font(Family);
  // A missing family falls back through the style hint to the system's
  // sans-serif face rather than to whatever font happens to be first.
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(std::abs(PixelHeight));
  return font;
}

}  // namespace qvn::platform
