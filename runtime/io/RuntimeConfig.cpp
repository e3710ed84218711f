/*
 * Builds the process configuration in layers: defaults beside the executable, then the INI file,
 * then environment variables. load() finds and reads the file, and fromText() parses it and
 * applies the overrides. current() loads once and returns the shared object, while install()
 * replaces it; both pass the system words on to Sys. Bad settings are reported through warn() and
 * skipped, so loading continues past them.
 */
#include "runtime/io/RuntimeConfig.h"

#include <cstdlib>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/core/Sys.h"
#include "runtime/io/CharPrinter.h"
#include "runtime/io/File.h"
#include "runtime/io/IniFile.h"
#include "runtime/io/StrConv.h"

namespace {

constexpr const char* kDefaultFile = "quenda.ini";

void warn(std::string_view what, std::string_view detail) {
    // Never destroyed: the configuration may be read while the process ends.
    static CharPrinter* err = CharPrinter::create(CharWriter::create(Debug::out())).release();
    err->print("runtime configuration: ").print(what).print(detail).eol();
}

// Gives "." for a path without a slash and "/" for a file directly under the root, where cutting
// at the slash would leave an empty string.
std::string dirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// An empty path stays empty rather than becoming baseDir. Trailing slashes are removed, except
// from "/" itself.
std::string absolute(std::string_view path, const std::string& baseDir) {
    std::string p(path);
    if (!p.empty() && p[0] != '/') p = baseDir + "/" + p;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    return p;
}

// Decimal, or hexadecimal with "0x".
bool number(std::string_view text, u64& out) {
    bool ok = false;
    // A bare "0x" has no digits, so it is not treated as hexadecimal.
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    out = StrConv::num(text, hex ? 16 : 10, &ok);
    return ok;
}

// Only these exact lower-case spellings switch a flag on; "True", for example, leaves it off.
bool flag(const Ref<IniSection>& s, std::string_view key) {
    const std::string_view v = sv(s->value(key));
    return v == "1" || v == "true" || v == "yes" || v == "on";
}

std::string text(const Ref<IniSection>& s, std::string_view key) { return std::string(sv(s->value(key))); }

void readWords(const Ref<IniSection>& s, std::vector<std::pair<u32, u64>>& out) {
    for (const Ref<IniEntry>& e : *s->entries()) {
        u64 word = 0, value = 0;
        // The range check keeps the cast to u32 from cutting a larger word down to a different
        // one. A bad line is skipped and the remaining ones are still read; the message shows the
        // key even when the value is at fault.
        if (number(e->key()->view(), word) && word <= 0xFFFFFFFF && number(e->value()->view(), value))
            out.emplace_back(static_cast<u32>(word), value);
        else
            warn("not a number: ", e->key()->view());
    }
}

// "a-b, c" as (first, count) ranges; false on anything else.
bool sectorRanges(std::string_view text, std::vector<std::pair<u64, u64>>& out) {
    auto trim = [](std::string_view t) {
        while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
        while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
        return t;
    };
    // Takes one item per round: "1000-1015, 2048" gives (1000, 16) and (2048, 1). A comma at the
    // very end leaves no text and so adds no item.
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = trim(text.substr(0, comma));
        text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
        const size_t dash = item.find('-');
        u64 first = 0, last = 0;
        if (!number(trim(item.substr(0, dash)), first)) return false;
        last = first;
        if (dash != std::string_view::npos && !number(trim(item.substr(dash + 1)), last)) return false;
        // The largest u64 is refused as the last sector because the sector after it cannot be
        // represented; for the range starting at 0 the count itself would wrap to 0.
        if (last < first || last == ~u64(0)) return false;
        out.emplace_back(first, last - first + 1);
    }
    return true;
}

// Returns false for an entry that must not be published. By then e may be partly filled, so the
// caller has to discard it.
bool readBlockDev(const Ref<IniSection>& s, const std::string& baseDir, BlockDevEntry& e) {
    e.name = text(s, "name");
    e.path = text(s, "path");
    if (e.name.empty() || e.path.empty()) {
        warn("block device without name or path skipped", "");
        return false;
    }
    e.path = absolute(e.path, baseDir);
    // A missing sectorSize keeps the default of 512, but one that is present and invalid rejects
    // the whole device instead of falling back.
    if (Ref<String> size = s->value("sectorSize")) {
        u64 n = 0;
        if (!number(size->view(), n) || (n != 512 && n != 4096)) {
            warn("block device with a sector size other than 512 or 4096 skipped: ", e.name);
            return false;
        }
        e.sectorSize = static_cast<u32>(n);
    }
    e.ide = flag(s, "ide");
    e.readOnly = flag(s, "readOnly");
    e.direct = flag(s, "direct");
    e.controllerText = text(s, "controller");
    e.channelText = text(s, "channel");
    e.deviceText = text(s, "device");
    e.unitText = text(s, "unit");
    e.model = text(s, "model");
    e.serial = text(s, "serial");
    e.vendor = text(s, "vendor");
    e.revision = text(s, "revision");
    // sectorRanges() can add ranges before it meets a bad item; rejecting the device keeps such a
    // partial list from being used.
    if (Ref<String> bad = s->value("unreadable"); bad && !sectorRanges(bad->view(), e.unreadable)) {
        warn("block device with an unreadable list that is not sector numbers skipped: ", e.name);
        return false;
    }
    if (Ref<String> latency = s->value("latencyMs")) {
        u64 ms = 0;
        if (!number(latency->view(), ms) || ms > 60000) {
            warn("block device with a latency that is not a number of milliseconds skipped: ", e.name);
            return false;
        }
        e.latencyMs = static_cast<u32>(ms);
    }
    return true;
}

void readHw(const Ref<IniSection>& s, HwConfig& hw) {
    // An empty backend value counts as not given and leaves the default in place.
    if (Ref<String> v = s->value("backend"); v && !v->empty()) hw.backend = v->str();
    for (auto [key, out] : {std::pair{"dmaBase", &hw.dmaBase}, std::pair{"dmaSize", &hw.dmaSize}}) {
        if (Ref<String> v = s->value(key); v && !number(v->view(), *out)) warn("not a number: ", key);
    }
}

// Sets just the words and answers that c lists. One that an earlier configuration set and c does
// not mention is not reset here.
void applyToSys(const RuntimeConfig& c) {
    for (const auto& [word, value] : c.sysInfo()) Sys::setInfo(word, value);
    for (const auto& [code, value] : c.sysCommands()) Sys::setCommandAnswer(code, value);
}

// The once flag covers the initial load, and the mutex guards config, which install() may replace
// at any time.
struct Installed {
    std::once_flag loaded;
    std::mutex mutex;
    Ref<RuntimeConfig> config;
};

Installed& installed() {
    static Installed* s = new Installed;  // never destroyed: used until the process ends
    return *s;
}

const char* hostEnv(const char* name) { return std::getenv(name); }

std::string workingDir() {
    char buf[4096];
    return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string(".");
}

}  // namespace

std::string RuntimeConfig::executableDir() {
    char buf[4096];
    // readlink() does not terminate the buffer, so the string is built from the returned length.
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    return dirOf(std::string(buf, static_cast<size_t>(n)));
}

Ref<RuntimeConfig> RuntimeConfig::fromText(std::string_view iniText, const std::string& baseDir, const EnvLookup& env) {
    Ref<RuntimeConfig> c(new RuntimeConfig);
    Ref<IniFile> ini = IniFile::parse(iniText);
    const std::string exeDir = executableDir();
    c->root_ = exeDir + "/root";
    c->embDir_ = exeDir + "/emb";
    // Sections are applied in file order: a later [runtime] section overrides earlier values,
    // while system words and block devices accumulate.
    for (const Ref<IniSection>& s : *ini->sections()) {
        const std::string_view name = s->name()->view();
        if (s->name()->equalsIgnoreCase("runtime")) {
            if (Ref<String> v = s->value("root"); v && !v->empty()) c->root_ = absolute(v->view(), baseDir);
            if (Ref<String> v = s->value("emb"); v && !v->empty()) c->embDir_ = absolute(v->view(), baseDir);
            if (Ref<String> v = s->value("display")) c->display_ = v->str();
        } else if (s->name()->equalsIgnoreCase("sysinfo")) {
            readWords(s, c->sysInfo_);
        } else if (s->name()->equalsIgnoreCase("syscommand")) {
            readWords(s, c->sysCommands_);
        } else if (s->name()->equalsIgnoreCase("blockdev")) {
            BlockDevEntry e;
            if (readBlockDev(s, baseDir, e)) c->blockDevices_.push_back(std::move(e));
        } else if (s->name()->equalsIgnoreCase("hw")) {
            readHw(s, c->hw_);
        } else {
            warn("unknown section: ", name);
        }
    }
    // Relative paths from the environment start at the working directory, unlike those in the
    // file, which start at baseDir. A variable that is set but empty changes nothing.
    const std::string cwd = workingDir();
    if (const char* v = env("QUENDA_ROOT"); v && *v) c->root_ = absolute(v, cwd);
    if (const char* v = env("QUENDA_EMB"); v && *v) c->embDir_ = absolute(v, cwd);
    if (const char* v = env("QUENDA_DISPLAY"); v && *v) c->display_ = v;
    return c;
}

Ref<RuntimeConfig> RuntimeConfig::load(const EnvLookup& env) {
    std::string path;
    if (const char* named = env("QUENDA_CONFIG"); named && *named) {
        path = absolute(named, workingDir());
    } else {
        path = executableDir() + "/" + kDefaultFile;
        struct stat st {};
        // Having no default file is normal and gives no warning. A file named by QUENDA_CONFIG
        // skips this check, so failing to read it is reported below.
        if (::stat(path.c_str(), &st) != 0) return fromText("", executableDir(), env);
    }
    std::string text;
    if (!File::readHostFile(path, text, 1u << 20)) warn("cannot read ", path);
    return fromText(text, dirOf(path), env);
}

Ref<RuntimeConfig> RuntimeConfig::current() {
    Installed& s = installed();
    std::call_once(s.loaded, [&] {
        // Loading happens before the mutex is taken, so reading the file does not block install().
        Ref<RuntimeConfig> c = load(hostEnv);
        std::lock_guard<std::mutex> g(s.mutex);
        // A configuration installed before the first call to current() wins; the one just loaded
        // is then dropped without reaching Sys.
        if (!s.config) {
            s.config = c;
            applyToSys(*c);
        }
    });
    // The once flag does not protect later reads, so the reference is copied under the mutex in
    // case install() is replacing it.
    std::lock_guard<std::mutex> g(s.mutex);
    return s.config;
}

void RuntimeConfig::install(Ref<RuntimeConfig> config) {
    if (!config) return;
    Installed& s = installed();
    std::lock_guard<std::mutex> g(s.mutex);
    s.config = std::move(config);
    // Still under the mutex, so that two concurrent installs cannot leave Sys with the words of
    // one and config with the other.
    applyToSys(*s.config);
}

namespace {
// Load at start, so that the system words are in place before any program code asks.
const bool loadedAtStart = (RuntimeConfig::current(), true);
}  // namespace
