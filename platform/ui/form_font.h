#pragma once
// Fonts of the stored forms. A form names the family it was designed with;
// where that family is not installed the nearest available one is used, at
// the stored pixel height, so the layout keeps its proportions.

#include <QFont>
#include <QString>

namespace qvn::platform {

// A font of Family at PixelHeight pixels (the stored height is negative:
// a character height in pixels, without internal leading).
QFont FormFont(const QString& Family, int PixelHeight);

}  // namespace qvn::platform
