/*
 * Streams a file through OpenSSL's SHA-256 in blocks of 64 KiB, so memory use does not grow with
 * the file, and returns the digest as hexadecimal text; the descriptor and digest context are
 * released by their owners on every return.
 */
#include "sim_app/input_hash.h"

#include <openssl/evp.h>

#include <cerrno>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

struct DigestContext {
    void operator()(EVP_MD_CTX *context) const { EVP_MD_CTX_free(context); }
};

struct Descriptor {
    int fd;
    ~Descriptor()
    {
        if (fd >= 0)
            close(fd);
    }
};

}  // namespace

std::string file_sha256(const std::string &path)
{
    const Descriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY)};
    if (file.fd < 0)
        return std::string();
    const std::unique_ptr<EVP_MD_CTX, DigestContext> context(EVP_MD_CTX_new());
    if (context == nullptr || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        // OpenSSL keeps its failures in its own error queue, so errno is set by hand for the
        // caller to read.
        errno = ENOMEM;
        return std::string();
    }
    std::vector<unsigned char> block(size_t(1) << 16);
    for (;;) {
        const ssize_t got = read(file.fd, block.data(), block.size());
        // A signal that arrives before any byte is read is no failure: the read is repeated.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::string();
        if (got == 0)
            break;
        if (EVP_DigestUpdate(context.get(), block.data(), static_cast<size_t>(got)) != 1) {
            errno = ENOMEM;
            return std::string();
        }
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &size) != 1) {
        errno = ENOMEM;
        return std::string();
    }
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (unsigned int i = 0; i < size; ++i) {
        // High half first: byte 167 (0xa7) gives "a7", so 32 bytes make 64 digits.
        hex += kDigits[digest[i] >> 4];
        hex += kDigits[digest[i] & 15];
    }
    return hex;
}
