#pragma once
// The questions and notices around a copy that are not the start confirmation or the
// report: the copy error, the image-target error, the hosted volume-lock failures, the
// copy setup notice, the image restore question, the post-copy questions, the MBR
// helper's result, an unusable volume and the image-estimate table. Each opens over
// parent and returns at once; the application answers them through the ModalRunner.
#include <array>

#include "ui/dialogs/ControllerInterfaces.h"

// Copy task result codes: 0x1000 | reason; bit 31 marks the error as fatal.
constexpr u32 kFatalCopyError = 0x80000000u;

// The running copy reported a problem (bit 31 clear: it can be resumed or aborted) or
// the copy ended with one (bit 31 set: only continue). Kinds: 1 disk, 2 partition,
// 3 image.
void showCopyErrorMessage(const Ref<Frame>& parent, u32 code, u32 sourceKind, u32 targetKind);
// The image target chosen on the target page cannot take the image.
void showImageTargetError(const Ref<Frame>& parent, u32 code);

// Hosted: volumes that could not be locked, one letter per volume.
void showTargetVolumeLockFailed(const Ref<Frame>& parent, const Ref<String>& letters);
// usedBlocks: a used-blocks copy to a target that is no image.
void showSourceVolumeLockFailed(const Ref<Frame>& parent, const Ref<String>& letters, bool usedBlocks,
                                u32 sourceKind, u32 targetKind);
// The locked copy goes on without verification.
void showCopySetupNotice(const Ref<Frame>& parent, u32 targetKind);
// Whether a restore enlarges the image's partitions to the larger target.
void askImageRestoreMode(const Ref<Frame>& parent);
// Whether to wipe the structures of an incompletely copied target.
void askWipeIncompleteTarget(const Ref<Frame>& parent);
// The MBR helper changed the disk signature; signature: bytes 440-443 of the source
// disk's sector 0 before the fix-up.
void showMbrHelperResult(const Ref<Frame>& parent, const std::array<u8, 4>& signature);
// A dirty FAT volume, or an NTFS volume that cannot be mounted, was selected.
void showVolumeNotUsable(const Ref<Frame>& parent, bool notMountable, bool targetSide);

// Whether the fastest alternative saves enough to be offered: at least 300 seconds
// and a quarter of base. An alternative slower than base saves nothing.
bool estimateSavesEnough(u64 base, u64 alternative) noexcept;
// The expected duration of an image backup with the current settings (base) and three
// faster alternatives, in seconds; shown (and created) only when base is at least 300
// seconds and alt3 saves enough. Returns whether it was shown.
bool showImageEstimateTable(const Ref<Frame>& parent, u64 base, u64 alt1, u64 alt2, u64 alt3);

// The end-of-copy chain: what follows the copy, and what follows the wipe question.
enum class PostCopyStep { AskWipe, AskRemoveMedia, AfterCopy };
// An incomplete copy (read or write errors, or the copy pass not finished) to a disk or
// partition asks to wipe; an image target never does.
PostCopyStep firstPostCopyStep(bool copyCompleted, u64 readErrors, u64 writeErrors, u32 targetKind,
                               bool askRemoveMedia);
// Kept targets go on with the remove-media question (option set) or the step after the
// copy; wiped ones go to the manual MBR step instead (the controller's).
PostCopyStep stepAfterKeepingTarget(bool askRemoveMedia);
