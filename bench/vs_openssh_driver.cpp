// The client side of bench/vs_openssh.sh: starts one SSH client (ssh under
// sshpass, plink or sorvik) the way a Go GUI starts its engine, drives it
// over its standard streams and prints one line of figures, key=value.
//
//   vs_openssh_driver port
//       a free TCP port on 127.0.0.1
//   vs_openssh_driver rtt  [--count N] [--warmup W] [OPTIONS] -- CLIENT ARGS...
//       GTP round trips "N name" -> "=N ...\n\n", one at a time; start-up is
//       the time from the start to the first answer
//   vs_openssh_driver bulk --mib N [--rate MIBPS] [--warm-mib W] [--send LINE] [OPTIONS] -- CLIENT ARGS...
//       counts N MiB of output, read at full speed or at MIBPS, then the end;
//       LINE (with a line feed added) is written first, for an engine
//       that waits for a command
//   vs_openssh_driver analysis [--size B] [--per-second R] [--seconds S] [OPTIONS] -- CLIENT ARGS...
//       "name", then "analyze B R S": analysis lines each stamped with the
//       engine's CLOCK_MONOTONIC time of writing (engine on this machine);
//       latency of each line from its writing to its last byte here:
//       median, 90th percentile and the last line's (the lag at the end)
//   OPTIONS: --measure COMM   measure the descendant named COMM (ssh under
//                             sshpass) instead of the client process itself
//            --stderr FILE    where the client's standard error goes
//            --timeout S      the run is killed after S seconds (default 600)
//
// CPU is read from the measured process's CPU clock (all its threads, ns),
// memory from /proc/PID/status (VmRSS, VmHWM), both while it still runs;
// both after a warm-up (W round trips; the first eighth of the output).
// Linux only.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t MiB = std::size_t{1} << 20;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Options {
    std::string mode;
    long count = 10000;
    long warmup = 1000;
    long mib = 100;
    double rate = 0;  // MiB/s, 0: full speed
    long warmMib = -1;
    std::string send;
    long lineSize = 40000;
    double perSecond = 10;
    double lineSeconds = 60;
    std::string measure;
    std::string stderrFile = "/dev/null";
    double timeout = 600;
    std::vector<std::string> argv;
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: vs_openssh_driver port\n"
                 "       vs_openssh_driver rtt [--count N] [--warmup W] [OPTIONS] -- CLIENT ARGS...\n"
                 "       vs_openssh_driver bulk --mib N [--rate MIBPS] [--warm-mib W] [OPTIONS] -- CLIENT ARGS...\n"
                 "       vs_openssh_driver analysis [--size B] [--per-second R] [--seconds S] [OPTIONS] -- CLIENT...\n"
                 "OPTIONS: --measure COMM, --stderr FILE, --timeout SECONDS\n");
    std::exit(2);
}

// ---- processes --------------------------------------------------------------

std::map<pid_t, pid_t> parents() {
    std::map<pid_t, pid_t> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream f(e.path() / "stat");
        std::string stat;
        if (!std::getline(f, stat)) continue;
        // pid (comm) state ppid ...: comm may hold blanks and parentheses.
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        char state;
        pid_t ppid;
        if (rest >> state >> ppid) out[std::stoi(name)] = ppid;
    }
    return out;
}

std::vector<pid_t> descendants(pid_t root) {
    const auto up = parents();
    std::vector<pid_t> found{root};
    for (std::size_t i = 0; i < found.size(); ++i)
        for (const auto& [pid, ppid] : up)
            if (ppid == found[i]) found.push_back(pid);
    return found;
}

std::string comm(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
    std::string s;
    std::getline(f, s);
    return s;
}

pid_t measured(pid_t child, const std::string& name) {
    if (name.empty()) return child;
    for (pid_t p : descendants(child))
        if (comm(p) == name) return p;
    return child;
}

void killTree(pid_t child) {
    for (pid_t p : descendants(child)) ::kill(p, SIGKILL);
}

// CPU time of the whole process, all threads, in seconds; -1 once it is gone.
double cpuOf(pid_t pid) {
    clockid_t id;
    if (clock_getcpuclockid(pid, &id) != 0) return -1;
    timespec ts{};
    if (clock_gettime(id, &ts) != 0) return -1;
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// A field of /proc/PID/status in KiB (VmRSS, VmHWM); -1 if unreadable.
long statusKiB(pid_t pid, const std::string& field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
    return -1;
}

struct Child {
    pid_t pid = -1;
    int in = -1;   // the client's standard input
    int out = -1;  // the client's standard output
};

Child spawn(const Options& o) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
        std::perror("pipe2");
        std::exit(1);
    }
    const int err = ::open(o.stderrFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (err < 0) {
        std::perror(o.stderrFile.c_str());
        std::exit(1);
    }
    std::vector<char*> argv;
    for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("fork");
        std::exit(1);
    }
    if (pid == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err, 2);
        ::signal(SIGPIPE, SIG_DFL);
        ::execvp(argv[0], argv.data());
        std::perror(argv[0]);
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err);
    return {pid, in[1], out[0]};
}

// ---- the run ----------------------------------------------------------------

class Run {
public:
    explicit Run(const Options& o) : o_(o), start_(Clock::now()), deadline_(start_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(o.timeout))) {
        child_ = spawn(o);
    }

    // Reads what the client wrote, waiting at most until the deadline.
    // 0: end of output; -1: the deadline passed.
    ssize_t read(char* buf, std::size_t size) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) return -1;
            pollfd p{child_.out, POLLIN, 0};
            const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
            if (r < 0 && errno != EINTR) return 0;
            if (r <= 0) continue;
            const ssize_t n = ::read(child_.out, buf, size);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            return n < 0 ? 0 : n;
        }
    }

    bool write(const std::string& s) {
        std::size_t at = 0;
        while (at < s.size()) {
            const ssize_t n = ::write(child_.in, s.data() + at, s.size() - at);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }

    void closeInput() {
        if (child_.in >= 0) ::close(child_.in);
        child_.in = -1;
    }

    // Waits for the end of output and of the process, until the deadline;
    // then kills what is left. Returns the exit status text.
    std::string finish(bool timedOut) {
        closeInput();
        char buf[65536];
        while (!timedOut) {
            const ssize_t n = read(buf, sizeof buf);
            if (n < 0) timedOut = true;
            if (n <= 0) break;
            extra_ += static_cast<std::size_t>(n);
        }
        int status = 0;
        const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child_.pid, 0));
        while (!timedOut) {
            const pid_t r = ::waitpid(child_.pid, &status, WNOHANG);
            if (r == child_.pid) break;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
            if (left <= 0) {
                timedOut = true;
                break;
            }
            if (pidfd >= 0) {
                pollfd p{pidfd, POLLIN, 0};
                ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000)));
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        if (pidfd >= 0) ::close(pidfd);
        ::close(child_.out);
        if (timedOut) {
            killTree(child_.pid);
            ::waitpid(child_.pid, &status, 0);
            return "timeout";
        }
        if (WIFEXITED(status)) return std::to_string(WEXITSTATUS(status));
        return "signal" + std::to_string(WTERMSIG(status));
    }

    pid_t pid() const { return child_.pid; }
    Clock::time_point start() const { return start_; }
    std::size_t extra() const { return extra_; }

private:
    const Options& o_;
    Clock::time_point start_, deadline_;
    Child child_;
    std::size_t extra_ = 0;
};

double percentile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())));
    return v[i];
}

int roundTrips(const Options& o) {
    Run run(o);
    std::string held;
    char buf[65536];
    bool failed = false;
    // One command, then its whole answer: "=ID ..." up to the empty line.
    auto exchange = [&](long id, const std::string& cmd) {
        if (!run.write(std::to_string(id) + " " + cmd + "\n")) return false;
        const std::string want = "=" + std::to_string(id);
        for (;;) {
            const std::size_t end = held.find("\n\n");
            if (end != std::string::npos) {
                const bool ok = held.compare(0, want.size(), want) == 0 &&
                                (held.size() == want.size() || held[want.size()] == ' ' || held[want.size()] == '\n');
                held.erase(0, end + 2);
                return ok;
            }
            const ssize_t n = run.read(buf, sizeof buf);
            if (n <= 0) return false;
            held.append(buf, static_cast<std::size_t>(n));
        }
    };

    long id = 1;
    if (!exchange(id++, "name")) failed = true;
    const double startMs = seconds(Clock::now() - run.start()) * 1e3;
    const pid_t target = failed ? run.pid() : measured(run.pid(), o.measure);
    for (long i = 0; i < o.warmup && !failed; ++i)
        if (!exchange(id++, "name")) failed = true;
    const double cpuWarm = cpuOf(target);
    const long rssWarm = statusKiB(target, "VmRSS");
    std::vector<double> rt;
    rt.reserve(static_cast<std::size_t>(o.count));
    for (long i = 0; i < o.count && !failed; ++i) {
        const auto t = Clock::now();
        if (!exchange(id++, i % 2 ? "genmove b" : "play b D4")) failed = true;
        rt.push_back(seconds(Clock::now() - t) * 1e6);
    }
    const double cpuEnd = cpuOf(target);
    const long rssEnd = statusKiB(target, "VmRSS");
    const long hwm = statusKiB(target, "VmHWM");
    if (!failed && !exchange(id++, "quit")) failed = true;
    const std::string status = run.finish(false);
    std::printf("status=%s ok=%d done=%zu start_ms=%.1f p50_us=%.1f p99_us=%.1f cpu_us_rt=%.2f hwm_kib=%ld "
                "rss_warm_kib=%ld rss_end_kib=%ld\n",
                status.c_str(), failed ? 0 : 1, rt.size(), startMs, percentile(rt, 0.5), percentile(rt, 0.99),
                rt.empty() ? 0 : (cpuEnd - cpuWarm) * 1e6 / static_cast<double>(rt.size()), hwm, rssWarm, rssEnd);
    return failed ? 1 : 0;
}

int bulk(const Options& o) {
    Run run(o);
    if (!o.send.empty() && !run.write(o.send + "\n")) return 1;
    const std::size_t want = static_cast<std::size_t>(o.mib) * MiB;
    const std::size_t warmAt =
        o.warmMib >= 0 ? static_cast<std::size_t>(o.warmMib) * MiB : std::max<std::size_t>(want / 8, 1);
    std::vector<char> buf(64 * 1024);
    std::size_t total = 0;
    Clock::time_point first{}, last{};
    pid_t target = run.pid();
    // CPU is counted from the warm-up point on, so that start-up work
    // (the first window, buffers growing) does not weigh on short runs.
    double cpuWarm = -1, cpuEnd = -1;
    std::size_t warmBytes = 0, endBytes = 0;
    long rssWarm = -1, rssEnd = -1, hwm = -1;
    bool timedOut = false;
    while (total < want) {
        const ssize_t n = run.read(buf.data(), std::min(buf.size(), want - total));
        if (n < 0) timedOut = true;
        if (n <= 0) break;
        if (total == 0) {
            first = Clock::now();
            target = measured(run.pid(), o.measure);
        }
        const std::size_t before = total;
        total += static_cast<std::size_t>(n);
        if (before < warmAt && total >= warmAt) {
            rssWarm = statusKiB(target, "VmRSS");
            cpuWarm = cpuOf(target);
            warmBytes = total;
        }
        // The client may end while its last pipe-full is still unread, so
        // the end figures are the last ones read while it ran: every MiB,
        // then at each read of the last one.
        if (before / MiB != total / MiB || total + MiB >= want) {
            if (const double c = cpuOf(target); c >= 0) {
                cpuEnd = c;
                endBytes = total;
            }
            if (const long r = statusKiB(target, "VmRSS"); r >= 0) rssEnd = r;
            if (const long h = statusKiB(target, "VmHWM"); h >= 0) hwm = h;
        }
        if (total >= want) {
            last = Clock::now();
        } else if (o.rate > 0) {
            // The reader's schedule: `total` bytes by first + total / rate.
            std::this_thread::sleep_until(first + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                                                      static_cast<double>(total) / (o.rate * MiB))));
        }
    }
    const double startMs = total ? seconds(first - run.start()) * 1e3 : 0;
    const std::string status = run.finish(timedOut);
    const bool ok = total == want && run.extra() == 0 && status == "0";
    const double span = total == want ? seconds(last - first) : 0;
    const double mib = static_cast<double>(total) / MiB;
    std::printf("status=%s ok=%d bytes=%zu extra=%zu start_ms=%.1f wall_s=%.3f mibps=%.1f cpu_ms_100mib=%.1f "
                "hwm_kib=%ld rss_warm_kib=%ld rss_end_kib=%ld\n",
                status.c_str(), ok ? 1 : 0, total, run.extra(), startMs, span, span > 0 ? mib / span : 0,
                cpuWarm >= 0 && endBytes > warmBytes
                    ? (cpuEnd - cpuWarm) * 1e3 * 100 / (static_cast<double>(endBytes - warmBytes) / MiB)
                    : 0,
                hwm, rssWarm, rssEnd);
    return ok ? 0 : 1;
}

std::int64_t monotonicNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int analysis(const Options& o) {
    Run run(o);
    std::string held;
    char buf[65536];
    // The next whole line, or false at the end or the deadline.
    auto line = [&](std::string& out) {
        for (;;) {
            if (const std::size_t nl = held.find('\n'); nl != std::string::npos) {
                out = held.substr(0, nl);
                held.erase(0, nl + 1);
                return true;
            }
            const ssize_t n = run.read(buf, sizeof buf);
            if (n <= 0) return false;
            held.append(buf, static_cast<std::size_t>(n));
        }
    };
    std::string l;
    bool ok = run.write("1 name\n") && line(l) && l.rfind("=1", 0) == 0 && line(l) && l.empty();
    const double startMs = seconds(Clock::now() - run.start()) * 1e3;
    ok = ok && run.write("2 analyze " + std::to_string(o.lineSize) + " " + std::to_string(o.perSecond) + " " +
                         std::to_string(o.lineSeconds) + "\n");
    ok = ok && line(l) && l.rfind("=2", 0) == 0;
    std::vector<double> lat;
    bool sized = true;
    while (ok) {
        if (!line(l)) ok = false;
        if (!ok || l.empty()) break;
        const long long t = std::atoll(l.c_str() + (l.rfind("info t=", 0) == 0 ? 7 : 0));
        lat.push_back(static_cast<double>(monotonicNs() - t) / 1e6);
        sized = sized && l.size() + 1 == static_cast<std::size_t>(o.lineSize);
    }
    const auto want = static_cast<std::size_t>(o.perSecond * o.lineSeconds);
    ok = ok && lat.size() == want && sized;
    ok = ok && run.write("3 quit\n") && line(l) && l.rfind("=3", 0) == 0;
    const std::string status = run.finish(false);
    ok = ok && status == "0";
    std::printf("status=%s ok=%d lines=%zu start_ms=%.1f line_p50_ms=%.2f line_p90_ms=%.2f line_last_ms=%.2f\n",
                status.c_str(), ok ? 1 : 0, lat.size(), startMs, percentile(lat, 0.5), percentile(lat, 0.9),
                lat.empty() ? 0 : lat.back());
    return ok ? 0 : 1;
}

int freePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        std::perror("bind 127.0.0.1:0");
        return 1;
    }
    std::printf("%d\n", ntohs(a.sin_port));
    ::close(s);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    if (argc < 2) usage();
    Options o;
    o.mode = argv[1];
    if (o.mode == "port") return freePort();
    if (o.mode != "rtt" && o.mode != "bulk" && o.mode != "analysis") usage();
    int i = 2;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) usage();
        const char* v = argv[++i];
        if (a == "--count") o.count = std::atol(v);
        else if (a == "--warmup") o.warmup = std::atol(v);
        else if (a == "--mib") o.mib = std::atol(v);
        else if (a == "--rate") o.rate = std::atof(v);
        else if (a == "--warm-mib") o.warmMib = std::atol(v);
        else if (a == "--send") o.send = v;
        else if (a == "--size") o.lineSize = std::atol(v);
        else if (a == "--per-second") o.perSecond = std::atof(v);
        else if (a == "--seconds") o.lineSeconds = std::atof(v);
        else if (a == "--measure") o.measure = v;
        else if (a == "--stderr") o.stderrFile = v;
        else if (a == "--timeout") o.timeout = std::atof(v);
        else usage();
    }
    for (; i < argc; ++i) o.argv.emplace_back(argv[i]);
    if (o.argv.empty() || o.count < 1 || o.warmup < 0 || o.mib < 1 || o.timeout <= 0) usage();
    if (o.lineSize < 64 || o.lineSize > 65536 || o.perSecond <= 0 || o.perSecond > 1000 || o.lineSeconds <= 0 ||
        o.lineSeconds > 3600)
        usage();
    if (o.mode == "analysis") return analysis(o);
    return o.mode == "rtt" ? roundTrips(o) : bulk(o);
}
