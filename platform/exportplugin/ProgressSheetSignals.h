#pragma once

// The signals of the plug-in's progress sheet (object name "progressSheet") about preparing the
// pictures of an export, as normalised signatures for QMetaObject::indexOfSignal, so that a
// driver that reaches the sheet by its name alone can wait for them.
inline constexpr const char* kProgressSheetObjectName = "progressSheet";
// (int pictureCount): the sheet is up and the first pictures are being prepared.
inline constexpr const char* kPreparationStartedSignal = "preparationStarted(int)";
// (int prepared, int pictureCount): one more picture is ready.
inline constexpr const char* kPicturePreparedSignal = "picturePrepared(int,int)";
// (bool handedOn): true when the message goes on to the send step; false when the export
// ended with the pictures (failed, over the limit, or cancelled), after its alert is up.
inline constexpr const char* kPreparationFinishedSignal = "preparationFinished(bool)";
