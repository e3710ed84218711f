#pragma once
// A raw client of the block-device request protocol for the driver tests: one request
// with its fields, the reply's result word and data as they came.
#include <initializer_list>
#include <string>
#include <vector>

#include "runtime/ipc/BlockDevice.h"
#include "runtime/ipc/Chn.h"

struct ProtocolReply {
    u32 result = 0;
    std::vector<u8> data;
};

class ProtocolClient {
public:
    explicit ProtocolClient(const std::string& name) : chn_(ChnClient::connect(name, 5000)) {}
    explicit operator bool() const { return chn_ != nullptr; }
    // fields: u64 values for lba, u32 for everything else, in request order.
    ProtocolReply call(BlockDevRequest kind, std::initializer_list<u64> wide = {}, std::initializer_list<u32> narrow = {},
                       const std::vector<u8>& data = {}) {
        Ref<OutMsg> m = OutMsg::create();
        m->setCode(static_cast<u32>(kind));
        for (u64 v : wide) m->writeU64(v);
        for (u32 v : narrow) m->writeU32(v);
        if (!data.empty()) m->write(data.data(), data.size());
        ProtocolReply r;
        Ref<InMsg> in = chn_->call(m);
        if (!in) return r;
        r.result = in->code();
        r.data.resize(in->remaining());
        if (!r.data.empty()) (void)in->read(r.data.data(), r.data.size());
        return r;
    }

private:
    Ref<ChnClient> chn_;
};
