/*
 * Checks the MD5, SHA-256 and Base64 helpers against known answers and edge inputs.
 */
#include "Platform/Foundation/Hash.h"

#include <gtest/gtest.h>

TEST(HashTest, DigestsCoverEveryByte) {
    EXPECT_EQ(plat::md5_hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(plat::md5_hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
    // A zero byte inside the data must not end the input.
    const QByteArray with_zero("ab\0cd", 5);
    EXPECT_NE(plat::md5_hex(with_zero), plat::md5_hex("ab"));
    EXPECT_EQ(plat::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(HashTest, Base64HasNoLineBreaksAndRefusesGarbage) {
    // 200 bytes encode to 268 characters, well past the 76 at which MIME-style encoders break
    // lines.
    const QByteArray big(200, 'x');
    EXPECT_FALSE(plat::base64_encoded(big).contains('\n'));
    EXPECT_EQ(plat::base64_decoded(plat::base64_encoded(big)), big);
    EXPECT_EQ(plat::base64_encoded("hi"), "aGk=");
    // Null marks refused input, here because of '$'; empty text gives empty but non-null data.
    EXPECT_TRUE(plat::base64_decoded(u"a$b=").isNull());
    EXPECT_FALSE(plat::base64_decoded(u"").isNull());
}
