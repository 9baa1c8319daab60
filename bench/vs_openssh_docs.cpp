// The discovery documents for bench/vs_openssh.sh: HTTPS on 127.0.0.1
// with a CA made for the run, serving the world document and the per-user
// SSH document that points sorvik at the benchmark's own sshd.
//
//   vs_openssh_docs SSH_PORT USER
//
// prints, one per line, world=<URL>, ca=<PEM file to trust through
// SSL_CERT_FILE>, platform=<name>, then "ready", and serves until its
// standard input ends.

#include <cstdlib>
#include <iostream>
#include <string>

#include "https_server.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: vs_openssh_docs SSH_PORT USER\n";
        return 2;
    }
    const long port = std::strtol(argv[1], nullptr, 10);
    const std::string user = argv[2];
    if (port <= 0 || port > 65535 || user.empty() ||
        user.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-_") != std::string::npos) {
        std::cerr << "vs_openssh_docs: bad port or user name\n";
        return 2;
    }
    const std::string platform = "bench";

    using sorvik::fixtures::Route;
    sorvik::fixtures::HTTPSServer https(sorvik::fixtures::SharedPKI().IssueLocal({"bucket.localhost"}));
    // The bucket's host "bucket.localhost:<port>" resolves to the loopback
    // address like localhost itself.
    const std::string endpoint = "localhost:" + std::to_string(https.Port());
    https.Set("/world.json", Route{200,
                                   "{\"platforms\": [{\"name\": \"" + platform + "\", \"oss\": {\"bucketEndpoint\": \"" +
                                       endpoint + "\", \"Bucket\": \"bucket\"}}]}\n",
                                   {},
                                   "application/json",
                                   false});
    // The document's password is never used: the user's own replaces it.
    https.Set("/users/" + user + ".ssh.json",
              Route{200,
                    "{\"host\": \"127.0.0.1\", \"port\": " + std::to_string(port) + ", \"user\": \"" + user +
                        "\", \"password\": \"\"}\n",
                    {},
                    "application/json",
                    false});

    std::cout << "world=" << https.URL("/world.json") << "\n"
              << "ca=" << sorvik::fixtures::SharedPKI().CAFile() << "\n"
              << "platform=" << platform << "\n"
              << "ready" << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
    return 0;
}
