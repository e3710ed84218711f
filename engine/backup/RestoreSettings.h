/*
 * Carries the choices for one image restore from the caller to the task that performs it. Every
 * setter stores its value unchecked and every getter returns it as stored, so ranges and special
 * values are left to the reader. The accessors are virtual, so a derived record can replace them.
 */
#pragma once
// The settings record of an image restore (see BackupSettings for the rules).
#include "engine/backup/BackupSettings.h"

class SIEVRA_API RestoreSettings : public virtual Object {
public:
    static constexpr u32 kDefaultBufferSize = 0x20000;
    static constexpr u32 kNoWriteErrorLimit = 0xFFFFFFFF;

    [[nodiscard]] static Ref<RestoreSettings> create();

    virtual void setName(Ref<String> value) { name_ = std::move(value); }
    [[nodiscard]] virtual Ref<String> name() { return name_; }
    virtual void setComment(Ref<String> value) { comment_ = std::move(value); }
    [[nodiscard]] virtual Ref<String> comment() { return comment_; }
    virtual void setVerify(bool value) { verify_ = value; }
    [[nodiscard]] virtual bool verify() { return verify_; }
    virtual void setBufferSize(u32 value) { bufferSize_ = value; }
    [[nodiscard]] virtual u32 bufferSize() { return bufferSize_; }
    virtual void setOverlapIo(bool value) { overlapIo_ = value; }
    [[nodiscard]] virtual bool overlapIo() { return overlapIo_; }
    virtual void setResizeToTarget(bool value) { resizeToTarget_ = value; }
    [[nodiscard]] virtual bool resizeToTarget() { return resizeToTarget_; }
    // 0 means no limit (the restore task turns it into all ones).
    virtual void setWriteErrorLimit(u32 value) { writeErrorLimit_ = value; }
    // Returns a stored 0 as 0, not as kNoWriteErrorLimit, so a reader must treat both as no limit.
    [[nodiscard]] virtual u32 writeErrorLimit() { return writeErrorLimit_; }

protected:
    // Only the name needs a call for its default; comment_ stays null until it is set.
    RestoreSettings() : name_(defaultImageName()) {}

private:
    Ref<String> name_;
    Ref<String> comment_;
    bool verify_ = false;
    u32 bufferSize_ = kDefaultBufferSize;
    bool overlapIo_ = true;
    bool resizeToTarget_ = false;
    u32 writeErrorLimit_ = kNoWriteErrorLimit;
};
