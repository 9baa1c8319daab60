#include "redadid/ssh.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "core/file_base_name.hpp"
#include "log/log.hpp"
#include "log/wait_notice.hpp"
#include "os/console.hpp"
#include "os/system.hpp"
#include "redadid/reader.hpp"
#include "ssh/client.hpp"
#include "utils/file.hpp"

namespace sorvik::redadid {
namespace {

constexpr std::size_t PumpBufferSize = 4096;
constexpr std::int64_t MaxConfigSize = 102400;
constexpr auto CloseInputAfter = std::chrono::seconds(3);

// Offered in this order of preference. The post-quantum hybrids come
// first, in OpenSSH 10's order (servers hardened for it offer nothing
// else); what OpenSSH 10 also offers by default closes each list. Left out
// because libssh lacks them: DSA host keys, hmac-sha1-96, the umac MACs,
// and host certificates (libssh cannot check a certificate's authority,
// so one would be no stronger than a bare key).
ssh::Settings::Algorithms algorithms() {
    return {
        .keyExchanges = "mlkem768x25519-sha256,sntrup761x25519-sha512,sntrup761x25519-sha512@openssh.com,"
                        "curve25519-sha256,curve25519-sha256@libssh.org,ecdh-sha2-nistp256,ecdh-sha2-nistp384,"
                        "ecdh-sha2-nistp521,diffie-hellman-group14-sha1,diffie-hellman-group14-sha256,"
                        "diffie-hellman-group16-sha512,diffie-hellman-group18-sha512,"
                        "diffie-hellman-group-exchange-sha256",
        .ciphers = "aes128-gcm@openssh.com,chacha20-poly1305@openssh.com,aes128-ctr,aes192-ctr,aes256-ctr,"
                   "aes256-gcm@openssh.com",
        .macs = "hmac-sha2-256-etm@openssh.com,hmac-sha2-256,hmac-sha1,hmac-sha2-512-etm@openssh.com,hmac-sha2-512,"
                "hmac-sha1-etm@openssh.com",
        .hostKeys = "ecdsa-sha2-nistp256,ecdsa-sha2-nistp384,ecdsa-sha2-nistp521,rsa-sha2-512,rsa-sha2-256,ssh-rsa,"
                    "ssh-ed25519,sk-ssh-ed25519@openssh.com,sk-ecdsa-sha2-nistp256@openssh.com",
    };
}

struct Remote {
    std::unique_ptr<ssh::Client> client;
    std::unique_ptr<ssh::Session> session;
    core::Status error;

    // Session before connection; results ignored.
    void Close() {
        if (session) session->Close();
        if (client) client->Close();
    }
};

Remote connect(const model::SSHOptions& o, const RemoteEnv& env) {
    ssh::Settings st;
    st.host = o.Host;
    st.port = o.Port;
    st.user = o.User;
    st.password = o.Password;
    st.knownHostsPath = env.knownHostsPath.empty() ? ssh::DefaultKnownHostsPath() : env.knownHostsPath;
    st.waiting = [](const std::string& what, std::chrono::seconds waited) { log::Standard(log::WaitingLine(what, waited)); };
    st.keyRecorded = [](const ssh::RecordedHostKey& k) {
        log::Standard("ssh: first contact with " + k.address + ": recorded its host key " + k.key + " in " +
                    k.knownHostsPath);
    };
    st.failing = [](const std::string& cause) { log::Standard("ERROR " + cause); };
    st.algorithms = algorithms();
    if (env.tune) env.tune(st);
    Remote r;
    ssh::DialResult d = ssh::Dial(st);
    if (d.error) {
        r.error = d.error;
        return r;
    }
    r.client = std::move(d.client);
    ssh::NewSessionResult s = r.client->NewSession();
    if (s.error) {
        r.error = s.error;
        r.client->Close();
        return r;
    }
    r.session = std::move(s.session);
    return r;
}

void logCommand(const model::SSHOptions& o, const std::string& cmd) {
    log::Standard("DEBUG running equal commad: ssh -p " + std::to_string(o.Port) + " " + o.User + "@" + o.Host + " " +
                cmd + "\n");
}

core::Reader& inputOf(const RemoteEnv& env) { return env.input ? *env.input : os::Stdin(); }
core::Writer& outputOf(const RemoteEnv& env) { return env.output ? *env.output : os::Stdout(); }
core::Writer& errorsOf(const RemoteEnv& env) { return env.errors ? *env.errors : os::Stderr(); }

// The output pump's reads: at most 4096 bytes each, from the session's
// output or through the decoder, a read error logged as it ends the pump.
class PumpReader final : public ssh::StageReader {
public:
    PumpReader(core::Reader& output, bool useRawData) : output_(output) {
        if (!useRawData) decoder_.emplace(output, frameLimits());
    }
    core::ReadResult Read(std::span<char> buf) override {
        core::ReadResult r = decoder_ ? decoder_->Read(buf) : output_.Read(buf);
        if (r.Failed()) log::Standard("ERROR failed to read from buffer, " + r.error.message + "\n");
        return r;
    }
    // The decoder's output not handed out yet.
    std::size_t Held() const override { return decoder_ ? decoder_->Held() : 0; }

private:
    // A frame dropped for its size costs the GUI an answer: said once, the
    // first time, since a remote side that sends one will send more.
    static FrameLimits frameLimits() {
        FrameLimits limits;
        limits.dropped = [told = false](const DroppedFrame& f) mutable {
            if (told) return;
            told = true;
            const std::string size = std::to_string(f.size), bound = std::to_string(f.bound);
            log::Standard(f.overOutput ? "ERROR dropped a compressed frame of " + size +
                                             " bytes: it inflates to more than the bound of " + bound + " bytes"
                                       : "ERROR dropped a compressed frame of " + size + " bytes: over the bound of " +
                                             bound + " bytes");
        };
        return limits;
    }

    core::Reader& output_;
    std::optional<GTPReader> decoder_;
};

// The output pump as a stage of the session's loop: the loop is the only
// reader of the engine's output and the only writer of `outputWriter`; it
// writes each read at once and never looks at the write's result.
ssh::OutputStage pumpStage(bool useRawData) {
    ssh::OutputStage stage;
    stage.make = [useRawData](core::Reader& output) { return std::make_unique<PumpReader>(output, useRawData); };
    stage.bufferSize = PumpBufferSize;
    stage.writeFailuresCount = false;
    return stage;
}

}  // namespace

void PumpOutput(core::Reader& output, core::Writer& outputWriter, bool useRawData) {
    PumpReader reader(output, useRawData);
    std::vector<char> buf(PumpBufferSize);
    for (;;) {
        core::ReadResult rr = reader.Read(buf);
        if (rr.count > 0) (void)outputWriter.Write(std::span<const char>(buf.data(), rr.count));
        if (rr.HasCondition()) return;
    }
}

core::Status RunSSH(model::SSHOptions sshoptions, const std::string& cmd, core::Writer& outputWriter,
                    const RemoteEnv& env) {
    Remote r = connect(sshoptions, env);
    if (r.error) return r.error;
    r.session->SetStderr(errorsOf(env));
    r.session->SetStdin(inputOf(env));
    r.session->SetStdout(outputWriter);
    logCommand(sshoptions, cmd);
    core::Status st = r.session->Run(cmd);
    r.Close();
    return st;
}

core::Status RunKatago(model::SSHOptions sshoptions, const std::string& cmd, core::Reader& inputReader,
                       core::Writer& outputWriter, core::Writer& stderrWriter, bool useRawData,
                       const RemoteEnv& env) {
    Remote r = connect(sshoptions, env);
    if (r.error) return r.error;
    r.session->SetStderr(stderrWriter);
    r.session->SetStdin(inputReader);
    // The output pump, a stage of the session's loop (see pumpStage).
    if (core::Status e = r.session->SetStdout(outputWriter, pumpStage(useRawData))) {
        log::Standard("ERROR " + e->message);
        r.Close();
        return e;
    }
    logCommand(sshoptions, cmd);
    // Returns once everything the engine sent before its end is written.
    core::Status st = r.session->Run(cmd);
    r.Close();
    return st;
}

core::Status RunSCP(model::SSHOptions sshoptions, const std::string& localFile, const RemoteEnv& env) {
    if (!utils::FileExists(localFile)) {
        log::Standard("ERROR config file not found: " + localFile + "\n");
        return core::Fail("file_not_found");
    }
    const std::string baseName = core::FileBaseName(localFile);
    if (baseName.size() < 4 || baseName.compare(baseName.size() - 4, 4, ".cfg") != 0) {
        log::Standard("ERROR config file name must ends with .cfg");
        return core::Fail("invalid_file_extension");
    }
    utils::FileSize size = utils::GetFileSize(localFile);
    if (size.error) {
        log::Standard("ERROR cannot get file size: " + localFile + "\n");
        return core::Fail("io_error");
    }
    if (size.size >= MaxConfigSize) {
        log::Standard("ERROR config file: " + localFile + " is too large: " + std::to_string(size.size) + "\n");
        return core::Fail("file_too_large");
    }

    // Read whole, before connecting: at most the size limit, from a regular
    // file only, so a file that cannot be read costs no login, and what is
    // sent is what was read, whatever the file does later.
    utils::FileContent content = utils::ReadRegularFile(localFile, MaxConfigSize - 1);
    using Failure = utils::FileContent::Failure;
    if (content.failure == Failure::Open || content.failure == Failure::NotRegular) {
        log::Standard("ERROR cannot open file: " + localFile + "\n");
        return content.error;
    }
    if (content.failure == Failure::TooLarge) {
        log::Standard("ERROR config file: " + localFile + " is too large: " + std::to_string(content.size) + "\n");
        return content.error;
    }
    if (content.failure == Failure::Read) {
        log::Standard("ERROR failed to send file: " + localFile + "\n");
        return content.error;
    }

    Remote r = connect(sshoptions, env);
    if (r.error) return r.error;
    r.session->SetStdout(outputOf(env));
    r.session->SetStderr(errorsOf(env));
    log::Standard("DEBUG running scp command: scp-config " + localFile + "\n");
    std::shared_ptr<ssh::InputPipe> input = r.session->StdinPipe();

    for (std::size_t at = 0; at < content.bytes.size(); at += 16384) {
        const std::size_t n = std::min<std::size_t>(16384, content.bytes.size() - at);
        if (core::Status st = input->Write(std::span<const char>(content.bytes.data() + at, n))) {
            log::Standard("ERROR failed to send file: " + localFile + "\n");
            r.Close();
            return st;
        }
    }

    // The stdin closer, a timer of the session's loop: end-of-input about
    // 3 s after the file's last byte, unless the command ends first.
    input->CloseAfter(CloseInputAfter);

    core::Status st = r.session->Run("scp-config " + baseName);
    r.Close();
    return st;
}

}  // namespace sorvik::redadid
