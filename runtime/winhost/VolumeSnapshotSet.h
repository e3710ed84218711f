#pragma once
// Shadow copies of host volumes: a set freezes its volumes at once; each stays frozen
// (the live volume may go on being written) until the set is released by dropping the
// last reference to it.
#include <memory>
#include <vector>

#include "runtime/core/Containers.h"
#include "runtime/core/String.h"

// Details of a failed set: the host's code and the path it failed on.
class QRT_API VolumeSnapshotSetError : public virtual Object {
public:
    s32 code = 0;
    Ref<String> path;
};

class QRT_API VolumeSnapshotSet : public virtual Object {
public:
    static constexpr s32 kNoHost = 1;
    static constexpr s32 kRefused = 2;

    // Paths "C:\\"; null (with the error filled in) when one has no volume or the host
    // refuses its snapshot, or when not hosted. An empty list makes an empty set.
    static Ref<VolumeSnapshotSet> create(const Ref<TList<Ref<String>>>& paths, Ref<VolumeSnapshotSetError> error);
    // "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy" + n of a path of the set; null
    // for any other path.
    virtual Ref<String> shadowPath(Ref<String> path);
    ~VolumeSnapshotSet() override;

    struct Members;

private:
    explicit VolumeSnapshotSet(std::unique_ptr<Members> m);
    std::unique_ptr<Members> m_;
};
