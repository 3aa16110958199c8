#pragma once

#include "exportplugin/ExportPlugin.h"

#include <QSizeF>

#include <algorithm>
#include <cstdint>

// What each item of the picture size menu does with a picture. Item tags equal their indexes.
namespace tessaro::sizechoice {

// Choices with a meaning of their own; 2 to 6 are fixed lengths.
inline constexpr int kOwnSize = 0;
inline constexpr int kSourceFile = 8;
inline constexpr int kChoiceCount = 9;

// The fixed-length choices, longest first.
inline constexpr int kFixedLengthChoices[] = {6, 5, 4, 3, 2};

// The longer side for the fixed-length choices; 0 means no processing.
inline float fixedLength(int choice) {
    switch (choice) {
    case 2:
        return 320.0f;
    case 3:
        return 640.0f;
    case 4:
        return 800.0f;
    case 5:
        return 1024.0f;
    case 6:
        return 1600.0f;
    default:
        return 0.0f;
    }
}

// The longer side a picture is resized to under the choice; 0 when it is attached unchanged,
// as a picture smaller than the length on both sides is.
inline float targetLength(int choice, QSizeF size, uint32_t format) {
    float length = fixedLength(choice);
    if (choice == kSourceFile)
        length = 0.0f;
    else if (choice == kOwnSize)
        length =
            format == kImageFormatJPEG ? 0.0f : std::max(float(size.width()), float(size.height()));
    if (length == 0.0f || (float(size.width()) < length && float(size.height()) < length))
        return 0.0f;
    return length;
}

} // namespace tessaro::sizechoice
