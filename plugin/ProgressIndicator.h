#pragma once

#include <QProgressBar>

// A progress bar with the determinate/indeterminate model and double-valued maximum and value.
// QProgressBar works in ints, so the shown range is scaled from the doubles.
class ProgressIndicator : public QProgressBar {
    Q_OBJECT
public:
    explicit ProgressIndicator(QWidget* parent = nullptr);

    bool isIndeterminate() const { return mIndeterminate; }
    void setIndeterminate(bool indeterminate);
    double maxValue() const { return mMaxValue; }
    void setMaxValue(double maximum);
    double doubleValue() const { return mDoubleValue; }
    void setDoubleValue(double value);
    void incrementBy(double delta) { setDoubleValue(mDoubleValue + delta); }

    // Qt animates a busy bar by itself; these keep the toolkit's vocabulary.
    void startAnimation() {
        mAnimating = true;
        refresh();
    }
    void stopAnimation() {
        mAnimating = false;
        refresh();
    }
    bool isAnimating() const { return mAnimating; }

private:
    void refresh();

    bool mIndeterminate = true;
    bool mAnimating = false;
    double mMaxValue = 100.0;
    double mDoubleValue = 0.0;
};
