#pragma once
// TDateTimePicker: a date entry with a drop-down calendar and a display format.
//
// Dates are the platform's date-time numbers (days since 1899-12-30), the
// form the dataset framework and the short-date conversion work with.

#include <QDateEdit>
#include <QString>

namespace qvn::platform {

class TDateTimePicker : public QDateEdit {
  Q_OBJECT

 public:
  explicit TDateTimePicker(QWidget* Parent = nullptr);

  // Display format in day/month/year letters ("dd.MM.yyyy").
  void SetFormat(const QString& Format);
  QString Format() const { return displayFormat(); }

  // The chosen date as a platform date-time (no time part).
  double Date() const;
  void SetDate(double Value);

 protected:
  // The picker is one Tab stop: Tab leaves it from any part of the date
  // (the Left and Right keys move through day, month and year).
  bool focusNextPrevChild(bool Next) override;
};

// Conversions between QDate and platform date-time numbers (time part dropped).
double DateToDateTime(const QDate& Date);
QDate DateTimeToDate(double Value);

}  // namespace qvn::platform
