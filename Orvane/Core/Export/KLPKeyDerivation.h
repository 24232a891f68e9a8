#pragma once

#include <cstdint>
#include <span>

namespace klp_crypto {

// PBKDF2 with HMAC-SHA1 (RFC 8018): fills `key` with the key derived from
// `password` and `salt` in `rounds` iterations, the same bytes as OpenSSL's
// PKCS5_PBKDF2_HMAC with EVP_sha1(). False, with `key` left unspecified, for
// no rounds or an empty key. Any thread; allocates nothing, and wipes every
// state that depends on the password before it returns.
[[nodiscard]] bool pbkdf2_hmac_sha1(std::span<const unsigned char> password,
                                    std::span<const unsigned char> salt, std::uint32_t rounds,
                                    std::span<unsigned char> key);

} // namespace klp_crypto
