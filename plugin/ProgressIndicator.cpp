/*
 * Maps a double value and maximum onto QProgressBar's integer range: each setter stores its field,
 * then has refresh() work out range and position afresh.
 */
#include "ProgressIndicator.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kSteps = 10000;
}

ProgressIndicator::ProgressIndicator(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    refresh();
}

void ProgressIndicator::setIndeterminate(bool indeterminate) {
    mIndeterminate = indeterminate;
    refresh();
}

void ProgressIndicator::setMaxValue(double maximum) {
    mMaxValue = maximum;
    refresh();
}

void ProgressIndicator::setDoubleValue(double value) {
    mDoubleValue = value;
    refresh();
}

void ProgressIndicator::refresh() {
    if (mIndeterminate) {
        setRange(0, 0); // Qt's busy bar
        return;
    }
    setRange(0, kSteps);
    // A maximum of zero or less gives an empty bar, not a division; 25 of 100 becomes 0.25, step
    // 2500.
    const double fraction = mMaxValue > 0 ? std::clamp(mDoubleValue / mMaxValue, 0.0, 1.0) : 0.0;
    setValue(int(std::lround(fraction * kSteps)));
}
