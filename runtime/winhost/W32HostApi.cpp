// The program's side of the host stand-in: administration, snapshot sets, the binary.
#include "runtime/winhost/VolumeSnapshotSet.h"
#include "runtime/winhost/W32BlockDevAdmin2.h"
#include "runtime/winhost/W32Binary.h"
#include "runtime/winhost/W32Host.h"

Ref<W32BlockDevAdmin2> W32BlockDevAdmin2::create() { return makeRef<W32BlockDevAdmin2>(); }

// Does nothing when the process has no host. The host is looked up again on each call, so start
// and stop act on whichever one is current then.
void W32BlockDevAdmin2::start() {
    if (const Ref<W32Host> h = W32Host::current()) h->start();
}

void W32BlockDevAdmin2::stop() {
    if (const Ref<W32Host> h = W32Host::current()) h->stop();
}

// Answers false without a host or when either string is null. These tests come first because sv
// needs a string to view.
bool W32BlockDevAdmin2::mount(Ref<String> shadowPath, Ref<String> blockDeviceName) {
    const Ref<W32Host> h = W32Host::current();
    return h && shadowPath && blockDeviceName && h->mount(sv(shadowPath), sv(blockDeviceName));
}

// Without a host, or for a name that is no published volume, the list is empty rather than null.
Ref<TList<Ref<W32VolumeLocation>>> W32BlockDevAdmin2::location(Ref<String> blockDeviceName) {
    auto out = TList<Ref<W32VolumeLocation>>::create();
    if (const Ref<W32Host> h = W32Host::current()) {
        for (const W32HostPiece& p : h->location(sv(blockDeviceName))) out->append(makeRef<W32VolumeLocation>(p.start, p.count));
    }
    return out;
}

// snapshots[i] belongs to paths[i]. The host is kept so that the snapshots go back to the one that
// made them, even if another has been installed since.
struct VolumeSnapshotSet::Members {
    Ref<W32Host> host;
    std::vector<std::string> paths;
    std::vector<std::shared_ptr<W32Host::Snapshot>> snapshots;
};

VolumeSnapshotSet::VolumeSnapshotSet(std::unique_ptr<Members> m) : m_(std::move(m)) {}

VolumeSnapshotSet::~VolumeSnapshotSet() {
    for (const auto& s : m_->snapshots) m_->host->release(s);
}

Ref<VolumeSnapshotSet> VolumeSnapshotSet::create(const Ref<TList<Ref<String>>>& paths,
                                                 Ref<VolumeSnapshotSetError> error) {
    const Ref<W32Host> host = W32Host::current();
    if (!host || !paths) {
        if (error) error->code = kNoHost;
        return nullptr;
    }
    auto m = std::make_unique<Members>();
    m->host = host;
    // A null path becomes an empty string instead of being skipped, which keeps the indexes of
    // paths and snapshots in step.
    for (const Ref<String>& p : *paths) m->paths.push_back(p ? p->str() : std::string());
    // The host answers all or none, so two paths give two snapshots or zero, and a differing size
    // means refusal.
    m->snapshots = host->snapshot(m->paths);
    // An empty set is a set: it freezes nothing.
    if (m->snapshots.size() != m->paths.size()) {
        if (error) error->code = kRefused;
        return nullptr;
    }
    return Ref<VolumeSnapshotSet>(new VolumeSnapshotSet(std::move(m)));
}

// Ignores case, so "c:\\" finds "C:\\". If a path was given twice the first one answers, and an
// unknown or null path gives null.
Ref<String> VolumeSnapshotSet::shadowPath(Ref<String> path) {
    for (size_t i = 0; i < m_->paths.size(); ++i) {
        if (path && path->equalsIgnoreCase(m_->paths[i])) return str(W32Host::shadowPath(*m_->snapshots[i]));
    }
    return nullptr;
}

bool W32Binary::isWindowServer() {
    const Ref<W32Host> h = W32Host::current();
    return h && h->description().windowServer;
}
