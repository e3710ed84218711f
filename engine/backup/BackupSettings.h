#pragma once
// The settings records that the main program fills in before it asks the engine for an
// image backup or an image restore. Plain value holders: nothing is checked, clamped or
// interpreted when it is set; the imaging factories deal with the values.
#include "engine/base/SievraApi.h"
#include "runtime/core/String.h"

// "Vantora Backup " and the runtime's millisecond time, as both records' default name.
[[nodiscard]] Ref<String> defaultImageName();

class SIEVRA_API BackupSettings : public virtual Object {
public:
    static constexpr u32 kDefaultBufferSize = 0x20000;

    [[nodiscard]] static Ref<BackupSettings> create();

    virtual void setName(Ref<String> value) { name_ = std::move(value); }
    [[nodiscard]] virtual Ref<String> name() { return name_; }
    virtual void setComment(Ref<String> value) { comment_ = std::move(value); }
    [[nodiscard]] virtual Ref<String> comment() { return comment_; }
    virtual void setVerify(bool value) { verify_ = value; }
    [[nodiscard]] virtual bool verify() { return verify_; }
    virtual void setBufferSize(u32 value) { bufferSize_ = value; }
    [[nodiscard]] virtual u32 bufferSize() { return bufferSize_; }
    virtual void setRawImage(bool value) { rawImage_ = value; }
    [[nodiscard]] virtual bool rawImage() { return rawImage_; }
    virtual void setCompress(bool value) { compress_ = value; }
    [[nodiscard]] virtual bool compress() { return compress_; }
    virtual void setErrorRetryPass(bool value) { errorRetryPass_ = value; }
    [[nodiscard]] virtual bool errorRetryPass() { return errorRetryPass_; }
    virtual void setOverlapIo(bool value) { overlapIo_ = value; }
    [[nodiscard]] virtual bool overlapIo() { return overlapIo_; }
    virtual void setUsedOnly(bool value) { usedOnly_ = value; }
    [[nodiscard]] virtual bool usedOnly() { return usedOnly_; }
    virtual void setWholeDisk(bool value) { wholeDisk_ = value; }
    [[nodiscard]] virtual bool wholeDisk() { return wholeDisk_; }

protected:
    BackupSettings() : name_(defaultImageName()) {}

private:
    Ref<String> name_;
    Ref<String> comment_;
    bool verify_ = false;
    u32 bufferSize_ = kDefaultBufferSize;
    bool rawImage_ = false;
    bool compress_ = false;
    bool errorRetryPass_ = false;
    bool overlapIo_ = true;
    bool usedOnly_ = true;
    bool wholeDisk_ = true;
};
