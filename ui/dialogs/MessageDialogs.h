#pragma once
// The message dialogs whose whole content is a fixed set of numbered texts: the pause
// and quit questions, the post-copy questions, the start-up notices and the notices of
// the selection steps. Each opens over parent and returns at once; the answer reaches
// the given listener (or, without one, the application) through the ModalRunner.
#include "ui/dialogs/ControllerInterfaces.h"

// Pause question while copying; several: the copy goes to more than one target.
void askAbortCopy(const Ref<Frame>& parent, Ref<CopyFlowListener> listener, bool several);
// Pause question while verifying or finishing.
void askAbortPostCopy(const Ref<Frame>& parent, Ref<CopyFlowListener> listener);
// Quit question while no copy runs.
void askQuitProgram(const Ref<Frame>& parent);
// Whether to remove the media-direct structures from the targets.
void askRemoveMedia(const Ref<Frame>& parent, Ref<CopyFlowListener> listener);
// Whether and how to fix the targets' master boot records.
void askMbrUpdate(const Ref<Frame>& parent, Ref<CopyFlowListener> listener);

// Start-up notices: the usual one, or (hosted as the host's window server) the one
// whose button ends the program.
void showStartupNotice(const Ref<Frame>& parent);
void showWindowServerNotice(const Ref<Frame>& parent);

// Notices of the source and target steps.
void showNoSourceDriveSelected(const Ref<Frame>& parent);
void showNoTargetDriveSelected(const Ref<Frame>& parent);
void showNoSourceItemSelected(const Ref<Frame>& parent);
void showNoTargetItemSelected(const Ref<Frame>& parent);
void showSameDiskMessage(const Ref<Frame>& parent);
void showDiskTooLarge(const Ref<Frame>& parent);
// A source or target sector window outside its drive or partition, or first > last.
void showInvalidSectorRange(const Ref<Frame>& parent);
// The format button with nothing chosen.
void showNothingToFormat(const Ref<Frame>& parent);
