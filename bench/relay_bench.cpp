// The engine relay end to end on 127.0.0.1, against the stand-in SSH
// server, beside the limit of each measure: a bare libssh channel on one
// thread, blocking writes and reads, nothing of ours in the way.
//   latency:    one GTP exchange ("= <line>\n\n" echoed back at once),
//               median and p99 over many exchanges, decoded and raw;
//   throughput: 64 MiB of engine-like text, plain and in frames, counted
//               by the output writer;
//   memory:     bytes held and peak RSS growth while the output writer
//               stalls during a large output, beside the design bound.
// A plain program: each figure and its ratio come from the same run, and
// the sessions compared run interleaved so drift on a shared machine hits
// them alike. Linux only (/proc/self for memory).

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "core/stream.hpp"
#include "fixtures/ssh/ssh_server.hpp"
#include "fixtures/ssh/test_client.hpp"
#include "log/log.hpp"
#include "os/console.hpp"
#include "model/model.hpp"
#include "redadid/ssh.hpp"

namespace {

using namespace sorvik;
using Clock = std::chrono::steady_clock;

constexpr int WarmUp = 200;
constexpr int Exchanges = 2000;
constexpr std::size_t BulkSize = std::size_t{64} << 20;
constexpr std::size_t FrameText = 16 * 1024;   // decoded bytes per frame
constexpr std::size_t ServerChunk = 64 * 1024; // one WriteStdout
constexpr std::size_t TrickleChunk = 1024;     // one WriteStdout when counting what is held
// What the relay may hold while its writer stalls, beside the SSH window:
// the session's output queue and the output pump's read buffer.
constexpr std::size_t QueueBound = 256 * 1024 + 4096;

// ---- data -----------------------------------------------------------------

const char* const Columns = "ABCDEFGHJKLMNOPQRST";

std::string vertex(std::mt19937& rng) {
    return std::string(1, Columns[rng() % 19]) + std::to_string(rng() % 19 + 1);
}

// Analysis lines and short answers, KataGo style.
std::string engineText(std::size_t size) {
    std::mt19937 rng(1);
    std::string s;
    s.reserve(size + 512);
    while (s.size() < size) {
        if (rng() % 4 == 0) {
            s += "= \n\n";
            continue;
        }
        char nums[160];
        std::snprintf(nums, sizeof nums, " visits %u utility %.5f winrate %.5f scoreMean %.4f prior %.5f order %u pv",
                      static_cast<unsigned>(rng() % 2000), (rng() % 20000) / 10000.0 - 1, (rng() % 10000) / 10000.0,
                      (rng() % 4000) / 100.0 - 20, (rng() % 10000) / 10000.0, static_cast<unsigned>(rng() % 10));
        s += "info move ";
        s += vertex(rng);
        s += nums;
        for (int i = 4 + static_cast<int>(rng() % 16); i > 0; --i) {
            s += ' ';
            s += vertex(rng);
        }
        s += "\n";
    }
    s.resize(size);
    return s;
}

std::string framed(const std::string& text) {
    std::string wire;
    for (std::size_t at = 0; at < text.size(); at += FrameText)
        wire += fixtures::MakeFrame(std::string_view(text).substr(at, FrameText));
    return wire;
}

std::vector<std::string> gtpLines() {
    std::mt19937 rng(3);
    const char* const heads[] = {"play B ", "play W ", "genmove B", "kata-analyze interval 30", "name", "showboard"};
    std::vector<std::string> lines;
    for (int i = 0; i < 64; ++i) {
        std::string l = heads[rng() % 6];
        if (l.back() == ' ') l += vertex(rng);
        lines.push_back(l + "\n");
    }
    return lines;
}

std::string answerTo(const std::string& line) { return "= " + line.substr(0, line.size() - 1) + "\n\n"; }

// ---- the stand-in's commands ------------------------------------------------

struct Remote {
    std::string plain, frames, slow;
    std::atomic<std::size_t> sent{0};  // bytes of the current bulk output handed to the channel
};

// "echo": answers each input line at once. "bulk plain|frames": writes
// the data and ends, ignoring input; "trickle" the plain data in small
// writes, so that `sent` tells closely where the remote is held back.
void serve(Remote& remote, fixtures::Exec& e) {
    const std::string& cmd = e.Command();
    if (cmd == "echo") {
        std::string held;
        while (std::optional<std::string> in = e.ReadInput()) {
            held += *in;
            std::size_t nl;
            while ((nl = held.find('\n')) != std::string::npos) {
                if (!e.WriteStdout(answerTo(held.substr(0, nl + 1)))) return;
                held.erase(0, nl + 1);
            }
        }
    } else if (cmd == "bulk gib") {
        // 1 GiB: the plain text over and over.
        remote.sent = 0;
        for (std::size_t left = std::size_t{1} << 30; left > 0;) {
            for (std::size_t at = 0; at < remote.plain.size() && left > 0; at += ServerChunk) {
                const std::string_view piece =
                    std::string_view(remote.plain).substr(at, std::min(ServerChunk, left));
                if (!e.WriteStdout(piece)) return;
                remote.sent += piece.size();
                left -= piece.size();
            }
        }
    } else {
        const std::string& data =
            cmd == "bulk frames" ? remote.frames : cmd == "bulk slow" ? remote.slow : remote.plain;
        const std::size_t chunk = cmd == "trickle" ? TrickleChunk : ServerChunk;
        remote.sent = 0;
        for (std::size_t at = 0; at < data.size(); at += chunk) {
            const std::string_view piece = std::string_view(data).substr(at, chunk);
            if (!e.WriteStdout(piece)) return;
            remote.sent += piece.size();
        }
    }
    e.ExitStatus(0);
}

// ---- the relay's streams --------------------------------------------------

class NullWriter final : public core::Writer {
public:
    using core::Writer::Write;
    core::Status Write(std::span<const char>) override { return std::nullopt; }
};

// The GUI's side of standard input: lines handed over by the benchmark
// through a pipe, which the relay's loop polls as it polls descriptor 0.
class LineFeed final : public os::InputSource {
public:
    LineFeed() {
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0) std::abort();
        read_ = p[0];
        write_ = p[1];
        input_.emplace(read_);
    }
    ~LineFeed() override {
        End();
        close(read_);
    }
    void Send(const std::string& s) {
        if (::write(write_, s.data(), s.size()) != static_cast<ssize_t>(s.size())) std::abort();
    }
    void End() {
        if (write_ >= 0) close(write_);
        write_ = -1;
    }
    os::SocketHandle PollHandle() const override { return input_->PollHandle(); }
    core::ReadResult ReadReady(std::span<char> buf) override { return input_->ReadReady(buf); }
    core::ReadResult Read(std::span<char> buf) override { return input_->Read(buf); }
    void Attach(std::shared_ptr<os::WakeUp> wake) override { input_->Attach(std::move(wake)); }
    void Detach() override { input_->Detach(); }

private:
    int read_ = -1, write_ = -1;
    std::optional<os::DescriptorInput> input_;
};

// The GUI's side of standard output: counts bytes, lets the benchmark wait
// for a count, notes when the first and last bytes came, and can hold its
// first write until released.
class CountingWriter final : public core::Writer {
public:
    explicit CountingWriter(bool stallFirst = false) : stalled_(stallFirst) {}
    using core::Writer::Write;
    core::Status Write(std::span<const char> data) override {
        std::unique_lock<std::mutex> lock(mu_);
        const Clock::time_point now = Clock::now();
        if (total_ == 0) first_ = now;
        last_ = now;
        total_ += data.size();
        cv_.notify_all();
        cv_.wait(lock, [&] { return !stalled_; });
        return std::nullopt;
    }
    void WaitFor(std::size_t total) {
        std::unique_lock<std::mutex> lock(mu_);
        cv_.wait(lock, [&] { return total_ >= total; });
    }
    void Release() {
        std::lock_guard<std::mutex> lock(mu_);
        stalled_ = false;
        cv_.notify_all();
    }
    std::size_t Total() {
        std::lock_guard<std::mutex> lock(mu_);
        return total_;
    }
    double Seconds() {
        std::lock_guard<std::mutex> lock(mu_);
        return std::chrono::duration<double>(last_ - first_).count();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t total_ = 0;
    Clock::time_point first_, last_;
    bool stalled_;
};

// One RunKatago on its own thread, as the front end runs it.
class Relay {
public:
    Relay(const model::SSHOptions& o, const std::string& knownHosts, std::string cmd, bool raw, core::Reader& in,
          core::Writer& out)
        : thread_([=, this, &in, &out] {
              redadid::RemoteEnv env;
              env.knownHostsPath = knownHosts;
              status_ = redadid::RunKatago(o, cmd, in, out, errors_, raw, env);
          }) {}
    // True when the relay ended without an error.
    bool Join() {
        thread_.join();
        if (status_) std::fprintf(stderr, "relay failed: %s\n", status_->message.c_str());
        return !status_;
    }

private:
    NullWriter errors_;
    core::Status status_;
    std::thread thread_;
};

// ---- the bare channel -----------------------------------------------------

class Bare {
public:
    Bare(std::uint16_t port, const std::string& cmd) : client_(port) {
        ok_ = client_.Connect() && client_.Login("correct horse") && client_.OpenSession() && client_.Exec(cmd);
        if (!ok_) std::fprintf(stderr, "bare channel: %s\n", client_.Error().c_str());
    }
    bool Ok() const { return ok_; }
    ssh_channel Channel() const { return client_.Channel(); }
    bool Write(const std::string& s) { return client_.Write(s); }
    bool ReadExactly(std::size_t n) {
        char buf[4096];
        while (n > 0) {
            const int r = ssh_channel_read(Channel(), buf, static_cast<uint32_t>(std::min(n, sizeof buf)), 0);
            if (r <= 0) return false;
            n -= static_cast<std::size_t>(r);
        }
        return true;
    }
    // Reads to the end of output: bytes and seconds from the first byte to the last.
    std::pair<std::size_t, double> ReadAll() {
        std::vector<char> buf(16 * 1024);
        std::size_t total = 0;
        Clock::time_point first, last;
        for (;;) {
            const int r = ssh_channel_read(Channel(), buf.data(), static_cast<uint32_t>(buf.size()), 0);
            if (r <= 0) break;
            last = Clock::now();
            if (total == 0) first = last;
            total += static_cast<std::size_t>(r);
        }
        return {total, std::chrono::duration<double>(last - first).count()};
    }
    void End() { client_.SendEof(); }

private:
    fixtures::testing::TestClient client_;
    bool ok_ = false;
};

// Takes channel output by callback up to `limit` bytes, then nothing:
// what is not taken stays in libssh's buffer.
struct Taker {
    std::size_t taken = 0, limit = 0;
    static int onData(ssh_session, ssh_channel, void*, uint32_t len, int isStderr, void* self) {
        auto* t = static_cast<Taker*>(self);
        if (isStderr != 0) return static_cast<int>(len);
        const std::size_t n = std::min<std::size_t>(len, t->limit - t->taken);
        t->taken += n;
        return static_cast<int>(n);
    }
};

// ---- figures --------------------------------------------------------------

struct Spread {
    double median = 0, p99 = 0;
};

Spread spread(std::vector<double> us) {
    std::sort(us.begin(), us.end());
    return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

double usSince(Clock::time_point t0) { return std::chrono::duration<double, std::micro>(Clock::now() - t0).count(); }

std::size_t procKiB(const char* field) {
    std::ifstream f("/proc/self/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0) return std::stoul(line.substr(n + 1));
    return 0;
}

// Waits until the remote has stopped getting bytes out for `quiet`.
std::size_t settled(const Remote& remote, std::chrono::milliseconds quiet) {
    std::size_t seen = remote.sent;
    auto since = Clock::now();
    while (Clock::now() - since < quiet) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (const std::size_t now = remote.sent; now != seen) {
            seen = now;
            since = Clock::now();
        }
    }
    return seen;
}

bool latency(const model::SSHOptions& o, const std::string& knownHosts) {
    LineFeed decodedIn, rawIn;
    CountingWriter decodedOut, rawOut;
    Relay decoded(o, knownHosts, "echo", false, decodedIn, decodedOut);
    Relay raw(o, knownHosts, "echo", true, rawIn, rawOut);
    Bare bare(o.Port, "echo");
    if (!bare.Ok()) return false;
    // The harness alone: the same feed and writer joined by one task that
    // answers each line, as the GUI's pipes would add to any engine.
    LineFeed loopIn;
    CountingWriter loopOut;
    std::thread loop([&] {
        char buf[4096];
        for (;;) {
            const core::ReadResult r = loopIn.Read(buf);
            if (r.count > 0) (void)loopOut.Write(answerTo(std::string(buf, r.count)));
            if (r.HasCondition()) return;
        }
    });
    std::size_t lWant = 0;

    const std::vector<std::string> lines = gtpLines();
    std::vector<double> dUs, rUs, bUs, hUs;
    std::size_t dWant = 0, rWant = 0;
    bool ok = true;
    // Each exchange runs on all three paths; who goes first rotates.
    for (int i = 0; i < WarmUp + Exchanges && ok; ++i) {
        const std::string& line = lines[static_cast<std::size_t>(i) % lines.size()];
        const std::size_t answer = answerTo(line).size();
        double us[4] = {};
        for (int k = 0; k < 4; ++k) {
            const int path = (i + k) % 4;
            const auto t0 = Clock::now();
            if (path == 0) {
                decodedIn.Send(line);
                decodedOut.WaitFor(dWant += answer);
            } else if (path == 1) {
                rawIn.Send(line);
                rawOut.WaitFor(rWant += answer);
            } else if (path == 2) {
                ok = bare.Write(line) && bare.ReadExactly(answer) && ok;
            } else {
                loopIn.Send(line);
                loopOut.WaitFor(lWant += answer);
            }
            us[path] = usSince(t0);
        }
        if (i < WarmUp) continue;
        dUs.push_back(us[0]);
        rUs.push_back(us[1]);
        bUs.push_back(us[2]);
        hUs.push_back(us[3]);
    }
    loopIn.End();
    loop.join();
    decodedIn.End();
    rawIn.End();
    bare.End();
    ok = decoded.Join() && ok;
    ok = raw.Join() && ok;
    if (!ok) return false;

    const Spread sd = spread(dUs), sr = spread(rUs), sb = spread(bUs), sh = spread(hUs);
    std::printf("latency, one exchange, %d exchanges (after %d warm-up), microseconds:\n", Exchanges, WarmUp);
    std::printf("  %-16s median %8.1f  p99 %8.1f  (the stand-in's own round trip: libssh client, server with TCP_NODELAY)\n",
                "bare channel", sb.median, sb.p99);
    std::printf("  %-16s median %8.1f  p99 %8.1f  (feed and writer hand-offs, in the relay figures)\n",
                "harness alone", sh.median, sh.p99);
    for (const auto& [name, sp] : {std::pair{"relay decoded", sd}, std::pair{"relay raw", sr}})
        std::printf("  %-16s median %8.1f  p99 %8.1f  ratio median %.2f  p99 %.2f  added median %+.1f "
                    "(%+.1f without the harness)\n",
                    name, sp.median, sp.p99, sp.median / sb.median, sp.p99 / sb.p99, sp.median - sb.median,
                    sp.median - sb.median - sh.median);
    return true;
}

// One bulk output through the relay: output bytes and seconds first to last.
std::optional<std::pair<std::size_t, double>> relayBulk(const model::SSHOptions& o, const std::string& knownHosts,
                                                         const std::string& cmd, bool raw) {
    LineFeed in;
    in.End();
    CountingWriter out;
    Relay relay(o, knownHosts, cmd, raw, in, out);
    if (!relay.Join()) return std::nullopt;
    return std::make_pair(out.Total(), out.Seconds());
}

std::optional<std::pair<std::size_t, double>> bareBulk(std::uint16_t port, const std::string& cmd) {
    Bare bare(port, cmd);
    if (!bare.Ok()) return std::nullopt;
    bare.End();
    return bare.ReadAll();
}

// zlib alone inflating every frame of `wire` (one z_stream reused): the
// limit of the decoded frame stream, which the relay inflates on its
// output pump while the loop reads on.
double inflateSeconds(const std::string& wire) {
    z_stream zs{};
    inflateInit2(&zs, 16 + MAX_WBITS);
    std::vector<unsigned char> out(4 * FrameText);
    const auto t0 = Clock::now();
    for (std::size_t at = 0; at + 5 <= wire.size();) {
        std::uint32_t len = 0;
        for (int i = 0; i < 4; ++i) len |= std::uint32_t{static_cast<unsigned char>(wire[at + 1 + i])} << (8 * i);
        inflateReset(&zs);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(wire.data() + at + 5));
        zs.avail_in = len;
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        inflate(&zs, Z_FINISH);
        at += 5 + len;
    }
    const double s = std::chrono::duration<double>(Clock::now() - t0).count();
    inflateEnd(&zs);
    return s;
}

bool throughput(const model::SSHOptions& o, const std::string& knownHosts, const Remote& remote) {
    constexpr int Rounds = 2;
    struct Row {
        const char* name;
        const char* cmd;
        bool raw;
        std::size_t want;  // output bytes the writer must see
        double relay = 0, bare = 0, inflate = 0;
    } rows[] = {
        {"plain, raw", "bulk plain", true, remote.plain.size()},
        {"plain, decoded", "bulk plain", false, remote.plain.size()},
        {"frames, decoded", "bulk frames", false, remote.plain.size()},
    };
    for (int round = 0; round < Rounds; ++round) {
        for (Row& row : rows) {
            const auto r = relayBulk(o, knownHosts, row.cmd, row.raw);
            const auto b = bareBulk(o.Port, row.cmd);
            if (!r || !b) return false;
            const std::size_t wire = std::string(row.cmd) == "bulk frames" ? remote.frames.size() : remote.plain.size();
            if (r->first != row.want || b->first != wire) {
                std::fprintf(stderr, "%s: relay wrote %zu of %zu bytes, bare read %zu of %zu\n", row.name, r->first,
                             row.want, b->first, wire);
                return false;
            }
            row.relay += r->second;
            row.bare += b->second;
            if (!row.raw && wire == remote.frames.size()) row.inflate += inflateSeconds(remote.frames);
        }
    }
    std::printf("throughput, %zu MiB of engine text (frames: %zu MiB on the wire), times summed over %d rounds:\n",
                remote.plain.size() >> 20, remote.frames.size() >> 20, Rounds);
    for (const Row& row : rows) {
        const double wire = std::string(row.cmd) == "bulk frames" ? static_cast<double>(remote.frames.size())
                                                                   : static_cast<double>(remote.plain.size());
        const double out = static_cast<double>(row.want);
        std::printf("  %-16s relay %7.1f MB/s out (%7.1f MB/s wire)  bare %7.1f MB/s wire  ratio bare/relay time %.2f\n",
                    row.name, out * Rounds / row.relay / 1e6, wire * Rounds / row.relay / 1e6,
                    wire * Rounds / row.bare / 1e6, row.bare / row.relay);
        if (row.inflate > 0)
            std::printf("  %-16s zlib alone %7.1f MB/s out; limit max(bare, zlib) / relay time %.2f\n", "",
                        out * Rounds / row.inflate / 1e6, std::max(row.bare, row.inflate) / row.relay);
    }
    return true;
}

bool memory(const model::SSHOptions& o, const std::string& knownHosts, Remote& remote) {
    const auto quiet = std::chrono::milliseconds(300);
    // The window alone: a bare channel taking output by callback, as the
    // relay's loop does, that stops taking at some point holds the remote
    // back one window past what it took, with nothing queued beyond
    // libssh's own buffer. The window libssh has granted depends on that
    // point (it tops it up once half is used): the largest over a few
    // points is the one the bound takes.
    std::size_t window = 0;
    for (const std::size_t stopAt : {std::size_t{4096}, std::size_t{64} << 10, std::size_t{1} << 20,
                                     std::size_t{3} << 20}) {
        Bare bare(o.Port, "trickle");
        if (!bare.Ok()) return false;
        bare.End();
        Taker taker;
        taker.limit = stopAt;
        ssh_channel_callbacks_struct cb{};
        cb.userdata = &taker;
        cb.channel_data_function = Taker::onData;
        ssh_callbacks_init(&cb);
        ssh_add_channel_callbacks(bare.Channel(), &cb);
        ssh_session session = ssh_channel_get_session(bare.Channel());
        ssh_event event = ssh_event_new();
        ssh_event_add_session(event, session);
        std::size_t seen = 0;
        for (auto since = Clock::now(); taker.taken < taker.limit || Clock::now() - since < quiet;) {
            ssh_event_dopoll(event, 5);
            if (const std::size_t now = remote.sent; now != seen) {
                seen = now;
                since = Clock::now();
            }
        }
        window = std::max(window, seen - taker.taken);
        ssh_event_remove_session(event, session);
        ssh_event_free(event);
        ssh_remove_channel_callbacks(bare.Channel(), &cb);
        if (taker.taken + bare.ReadAll().first != remote.plain.size()) return false;
    }

    // Start the peak over from here (Linux: "5" resets VmHWM to VmRSS).
    const bool reset = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5" << std::flush);
    const std::size_t rssBefore = procKiB("VmRSS:"), hwmBefore = procKiB("VmHWM:");
    LineFeed in;
    in.End();
    CountingWriter out(true);
    Relay relay(o, knownHosts, "trickle", true, in, out);
    out.WaitFor(1);
    const std::size_t held = settled(remote, quiet) - out.Total();
    const std::size_t hwmStalled = procKiB("VmHWM:");
    out.Release();
    if (!relay.Join() || out.Total() != remote.plain.size()) return false;
    const std::size_t hwmAfter = procKiB("VmHWM:");

    std::printf("memory, output writer stalled on its first write during %zu MiB of output:\n",
                remote.plain.size() >> 20);
    std::printf("  SSH window (largest held by a bare channel that stops taking output): %zu KiB\n", window >> 10);
    std::printf("  bytes held while stalled (sent by the remote, not yet written): %zu KiB; "
                "bound %zu KiB queue+pump + %zu KiB window = %zu KiB; ratio %.2f\n",
                held >> 10, QueueBound >> 10, window >> 10, (QueueBound + window) >> 10,
                static_cast<double>(held) / static_cast<double>(QueueBound + window));
    std::printf("  peak RSS growth while stalled: %zd KiB, over the whole run: %zd KiB (from %s %zu KiB)\n",
                static_cast<std::ptrdiff_t>(hwmStalled) - static_cast<std::ptrdiff_t>(rssBefore),
                static_cast<std::ptrdiff_t>(hwmAfter) - static_cast<std::ptrdiff_t>(rssBefore),
                reset ? "reset peak = RSS" : "no peak reset, VmHWM", reset ? rssBefore : hwmBefore);
    return true;
}

// CPU time of the whole process so far, seconds.
double cpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A writer held to a fixed rate, as a GUI slower than the engine: notes
// how far the remote got ahead of what it took.
class PacedWriter final : public core::Writer {
public:
    PacedWriter(double bytesPerSecond, const Remote& remote) : rate_(bytesPerSecond), remote_(remote) {}
    using core::Writer::Write;
    core::Status Write(std::span<const char> data) override {
        if (total_ == 0) start_ = Clock::now();
        total_ += data.size();
        const std::size_t sent = remote_.sent;
        if (sent > total_) maxAhead_ = std::max(maxAhead_, sent - total_);
        std::this_thread::sleep_until(start_ + std::chrono::duration<double>(total_ / rate_));
        return std::nullopt;
    }
    std::size_t Total() const { return total_; }
    std::size_t MaxAhead() const { return maxAhead_; }
    double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

private:
    const double rate_;
    const Remote& remote_;
    std::size_t total_ = 0, maxAhead_ = 0;
    Clock::time_point start_;
};

// Output to a reader held to 10 MiB/s: the remote is held back by what
// the relay holds (bounded), the time is the reader's, and the CPU per
// MiB stays that of a fast reader.
bool slowReader(const model::SSHOptions& o, const std::string& knownHosts, Remote& remote) {
    constexpr double Rate = 10.0 * (1 << 20);
    LineFeed in;
    in.End();
    PacedWriter out(Rate, remote);
    const double cpu0 = cpuSeconds();
    Relay relay(o, knownHosts, "bulk slow", true, in, out);
    if (!relay.Join() || out.Total() != remote.slow.size()) return false;
    const double cpu = cpuSeconds() - cpu0;
    const double mib = static_cast<double>(out.Total()) / (1 << 20);
    std::printf("slow reader, %.0f MiB to a writer held to 10 MiB/s:\n", mib);
    std::printf("  time %.2f s, the reader's own %.2f s, ratio %.3f\n", out.Seconds(), mib / 10.0,
                out.Seconds() / (mib / 10.0));
    std::printf("  most sent by the remote and not yet written: %zu KiB (bound: queue+pump %zu KiB + window 1250 KiB)\n",
                out.MaxAhead() >> 10, QueueBound >> 10);
    std::printf("  CPU of the whole process (stand-in included) %.3f s, %.2f ms per MiB\n", cpu, cpu * 1000 / mib);
    return true;
}

// RSS after warm-up and after the long run: many round trips, then a
// large raw output. The relay's buffers are fixed or give memory back, so
// the growth is what the allocator keeps, not what was relayed.
bool growth(const model::SSHOptions& o, const std::string& knownHosts) {
    constexpr int Warm = 2000, Trips = 100000;
    LineFeed in;
    CountingWriter out;
    Relay relay(o, knownHosts, "echo", true, in, out);
    const std::vector<std::string> lines = gtpLines();
    std::size_t want = 0, rssWarm = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < Warm + Trips; ++i) {
        if (i == Warm) rssWarm = procKiB("VmRSS:");
        const std::string& line = lines[static_cast<std::size_t>(i) % lines.size()];
        in.Send(line);
        out.WaitFor(want += answerTo(line).size());
    }
    const std::size_t rssTrips = procKiB("VmRSS:");
    const double tripSeconds = std::chrono::duration<double>(Clock::now() - t0).count();
    in.End();
    if (!relay.Join()) return false;

    LineFeed none;
    none.End();
    CountingWriter bulkOut;
    std::size_t rssBulkWarm = 0;
    std::thread watch([&] {
        bulkOut.WaitFor(64u << 20);
        rssBulkWarm = procKiB("VmRSS:");
    });
    Relay bulk(o, knownHosts, "bulk gib", true, none, bulkOut);
    const bool ok = bulk.Join();
    watch.join();
    const std::size_t rssBulk = procKiB("VmRSS:");
    if (!ok || bulkOut.Total() != std::size_t{1} << 30) return false;
    std::printf("memory growth after warm-up (goal < 1024 KiB):\n");
    std::printf("  %d round trips (after %d warm-up, %.1f s): RSS %zu -> %zu KiB, growth %+zd KiB\n", Trips, Warm,
                tripSeconds, rssWarm, rssTrips, static_cast<std::ptrdiff_t>(rssTrips) - static_cast<std::ptrdiff_t>(rssWarm));
    std::printf("  1 GiB relayed (after 64 MiB warm-up): RSS %zu -> %zu KiB, growth %+zd KiB\n", rssBulkWarm, rssBulk,
                static_cast<std::ptrdiff_t>(rssBulk) - static_cast<std::ptrdiff_t>(rssBulkWarm));
    return true;
}

std::string tempDir() {
    std::string t = (std::filesystem::temp_directory_path() / "relay_bench.XXXXXX").string();
    return ::mkdtemp(t.data()) != nullptr ? t : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    // "all" adds the long runs (memory growth: 100,000 round trips and
    // 1 GiB; a 40 MiB output to a 10 MiB/s reader).
    const bool all = argc > 1 && std::string(argv[1]) == "all";
    NullWriter quiet;
    log::SetOutput(&quiet);
    const std::string dir = tempDir();
    if (dir.empty()) {
        std::fprintf(stderr, "cannot make a temporary folder\n");
        return 1;
    }
    const std::string knownHosts = dir + "/known_hosts";

    Remote remote;
    remote.plain = engineText(BulkSize);
    remote.frames = framed(remote.plain);
    remote.slow = remote.plain.substr(0, std::size_t{40} << 20);

    fixtures::SshServerOptions so;
    so.handler = [&remote](fixtures::Exec& e) { serve(remote, e); };
    so.keepInput = false;  // the growth figures are the relay's, not the stand-in's records
    bool ok = false;
    {
        fixtures::SshServer server(so);
        const model::SSHOptions o{"127.0.0.1", server.Port(), so.user, so.password};
        // Memory first, before the throughput runs raise the peak.
        ok = memory(o, knownHosts, remote) && latency(o, knownHosts) && throughput(o, knownHosts, remote) &&
             (!all || (slowReader(o, knownHosts, remote) && growth(o, knownHosts)));
    }
    std::filesystem::remove_all(dir);
    if (!ok) {
        std::fprintf(stderr, "relay_bench failed\n");
        return 1;
    }
    std::printf("goals: latency ratio near 1 (a few tens of microseconds added at most), "
                "throughput ratio near 1, bytes held within the bound\n");
    return 0;
}
