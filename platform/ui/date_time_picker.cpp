/*
 * Maps QDate to and from whole-day counts from 1899-12-30, and wraps QDateEdit with a calendar
 * popup that opens on today.
 */
#include "platform/ui/date_time_picker.h"

#include <cmath>

namespace qvn::platform {

namespace {
const QDate kDateTimeEpoch(1899, 12, 30);
}

double DateToDateTime(const QDate& Date) { return static_cast<double>(kDateTimeEpoch.daysTo(Date)); }

// Floors rather than truncates, so -0.5 goes to 1899-12-29, not to the epoch itself.
QDate DateTimeToDate(double Value) { return kDateTimeEpoch.addDays(static_cast<qint64>(std::floor(Value))); }

TDateTimePicker::TDateTimePicker(QWidget* Parent) : QDateEdit(Parent) {
  setCalendarPopup(true);
  setDate(QDate::currentDate());
}

void TDateTimePicker::SetFormat(const QString& Format) { setDisplayFormat(Format); }

bool TDateTimePicker::focusNextPrevChild(bool Next) { return QWidget::focusNextPrevChild(Next); }

double TDateTimePicker::Date() const { return DateToDateTime(date()); }

void TDateTimePicker::SetDate(double Value) { setDate(DateTimeToDate(Value)); }

}  // namespace qvn::platform
