/*
 * Keeps one live object per MFT record in two maps keyed by record number, one for directories and
 * one for files. A lookup answers from its own map first, refuses a record that is live as the
 * other kind, and only then opens the record and stores the result. A failed open stores nothing,
 * so the next call tries again.
 */
#include "filesystems/ntfs/driver/NtfsObjects.h"

#include "filesystems/ntfs/driver/NTFSDirectory.h"
#include "filesystems/ntfs/driver/NTFSFile.h"

namespace {

template <class Map>
void dropUnused(Map& m) {
    for (auto it = m.begin(); it != m.end();) {
        // A count of 1 means the map holds the last reference. The iterator must come from erase,
        // because the erased one is no longer valid.
        if (it->second->counterRef() == 1) it = m.erase(it);
        else ++it;
    }
}

} // namespace

NtfsObjects::NtfsObjects(Ref<MFT> mft, Ref<UpCaseTable> upcase) : mft_(std::move(mft)), upcase_(std::move(upcase)) {}

NtfsObjects::~NtfsObjects() { clear(); }

Ref<NTFSDirectory> NtfsObjects::directory(u32 record) {
    const auto it = directories_.find(record);
    if (it != directories_.end()) return it->second;
    if (files_.count(record)) return nullptr;
    trim();
    Ref<NTFSDirectory> d = NTFSDirectory::open(*this, record);
    if (d) directories_[record] = d;
    return d;
}

Ref<NTFSFile> NtfsObjects::file(u32 record) {
    const auto it = files_.find(record);
    if (it != files_.end()) return it->second;
    if (directories_.count(record)) return nullptr;
    trim();
    Ref<NTFSFile> f = NTFSFile::open(*this, record);
    if (f) files_[record] = f;
    return f;
}

Ref<NTFSDirectory> NtfsObjects::newDirectory() {
    Ref<NTFSDirectory> d = NTFSDirectory::create(*this);
    if (d) directories_[d->number()] = d;
    return d;
}

Ref<NTFSFile> NtfsObjects::newFile() {
    Ref<NTFSFile> f = NTFSFile::create(*this);
    if (f) files_[f->number()] = f;
    return f;
}

void NtfsObjects::forget(u32 record) {
    directories_.erase(record);
    files_.erase(record);
}

void NtfsObjects::clear() {
    directories_.clear();
    files_.clear();
}

void NtfsObjects::trim() {
    // The limit is soft: with 1024 objects all held elsewhere nothing is dropped and the maps keep
    // growing.
    if (directories_.size() + files_.size() < kSoftLimit) return;
    dropUnused(directories_);
    dropUnused(files_);
}
