#pragma once
// The cluster runs of one FAT file, in ascending logical order without holes (each run
// starts where the previous one ends in the file).
#include <vector>

#include "engine/base/SievraApi.h"
#include "runtime/core/Types.h"

struct ClusterRun {
    u32 first = 0;   // first cluster on the volume
    u32 logical = 0; // index of that cluster within the file
    u32 count = 0;   // clusters in the run
};

class SIEVRA_API ExtentList {
public:
    using Runs = std::vector<ClusterRun>;
    using iterator = Runs::iterator;

    // The run holding position (the position just behind a run's last cluster still
    // counts as inside it), or end().
    iterator find(u32 position);
    // Appends {first, count} runs (their logical field is ignored) and answers the file's
    // new length in clusters. A first run that continues the last one is merged into it.
    u32 append(const Runs& runs);
    // Makes position the start of a run and returns that run (end() when none holds it).
    iterator splitAt(u32 position);

    [[nodiscard]] u32 length() const noexcept;
    [[nodiscard]] bool empty() const noexcept { return runs_.empty(); }
    void clear() noexcept { runs_.clear(); }
    const Runs& runs() const noexcept { return runs_; }
    iterator begin() noexcept { return runs_.begin(); }
    iterator end() noexcept { return runs_.end(); }

private:
    Runs runs_;
};
