#include <gtest/gtest.h>
#include <openssl/crypto.h>

#include <cstdlib>
#include <string>

namespace {

std::string folded(std::string s) {
    for (char& c : s) {
        if (c == '\\') c = '/';
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// OpenSSL reads openssl.cnf from its configuration folder, and that file
// can load engines and providers from the two others: all three must be
// folders only administrators can write (under Program Files), never a
// Unix-style default such as /usr/local/ssl, which on Windows any user
// may create on the current drive.
TEST(OpenSSLFolders, AreUnderProgramFiles) {
    const char* programFiles = std::getenv("ProgramFiles");
    ASSERT_NE(programFiles, nullptr);
    const std::string root = folded(programFiles) + "/";
    for (int what : {OPENSSL_INFO_CONFIG_DIR, OPENSSL_INFO_ENGINES_DIR, OPENSSL_INFO_MODULES_DIR}) {
        const char* dir = OPENSSL_info(what);
        ASSERT_NE(dir, nullptr) << what;
        EXPECT_EQ(folded(dir).rfind(root, 0), 0u) << dir;
    }
    EXPECT_EQ(folded(OpenSSL_version(OPENSSL_DIR)).find("openssldir: \"" + root), 0u) << OpenSSL_version(OPENSSL_DIR);
}

}  // namespace
