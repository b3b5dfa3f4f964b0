// Signature check, digest and Base64 decoding of signed answers.

#include <gtest/gtest.h>

#include "updater/base64.h"
#include "updater/crypto.h"
#include "updater/errors.h"

namespace mercavo::updater {
namespace {

// value() throws when the text is not valid hex, so a mistyped constant fails the test instead of
// passing as an empty string.
std::string hex(const char* text) { return DecodeHex(text).value(); }

struct Ed25519Vector {
  const char* name;
  const char* publicKey;
  const char* message;
  const char* signature;
};

// RFC 8032, section 7.1, tests 1 to 3.
const Ed25519Vector kRfc8032[] = {
    {"empty", "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
     "4655141438e7a100b"},
    {"one_byte", "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
     "eb00d291612bb0c00"},
    {"two_bytes", "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28"
     "dc027beceea1ec40a"},
};

// Starting from a valid triple, each negative check alters a single input, so a refusal can be
// traced to that input alone.
TEST(UpdaterEd25519, Rfc8032VectorsVerifyAndAnyChangeFails) {
  for (const auto& v : kRfc8032) {
    SCOPED_TRACE(v.name);
    std::string key = hex(v.publicKey);
    std::string msg = hex(v.message);
    std::string sig = hex(v.signature);
    EXPECT_TRUE(VerifyEd25519(key, msg, sig));

    std::string badSig = sig;
    // Flips the lowest bit of one byte; the length stays at 64, so the refusal must come from the
    // verification itself.
    badSig[10] ^= 0x01;
    EXPECT_FALSE(VerifyEd25519(key, msg, badSig));
    EXPECT_FALSE(VerifyEd25519(key, msg + "x", sig));
    // v is a reference into the array, so the pointer difference is its index, which a copy would
    // not give. The next vector's key is taken, wrapping at the end: index 2 gives (2 + 1) % 3 =
    // 0.
    std::string otherKey = hex(kRfc8032[(&v - kRfc8032 + 1) % 3].publicKey);
    EXPECT_FALSE(VerifyEd25519(otherKey, msg, sig));
    // One byte short of a 64-byte signature, and below of a 32-byte key: wrong lengths must give
    // false and not an exception.
    EXPECT_FALSE(VerifyEd25519(key, msg, sig.substr(0, 63)));
    EXPECT_FALSE(VerifyEd25519(key.substr(0, 31), msg, sig));
  }
}

TEST(UpdaterSha256, KnownDigestsAlsoWhenFedInPieces) {
  Sha256 empty;
  EXPECT_EQ(empty.HexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 abc;
  // Feeding "a" and then "bc" must give the digest of "abc", so the state has to carry over
  // between calls.
  abc.Update("a", 1);
  abc.Update("bc", 2);
  EXPECT_EQ(abc.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UpdaterBase64, DecodesOnlyCanonicalPaddedText) {
  const std::pair<const char*, const char*> good[] = {
      {"", ""}, {"Zg==", "f"}, {"Zm8=", "fo"}, {"Zm9v", "foo"}, {"Zm9vYg==", "foob"}, {"+/+/", "\xfb\xff\xbf"}};
  // Checked in both directions: encoding the bytes must give back exactly the same text, padding
  // included.
  for (const auto& [text, bytes] : good) {
    EXPECT_EQ(DecodeBase64(text), bytes) << text;
    EXPECT_EQ(EncodeBase64(bytes), text);
  }
  // Accepting these would let different texts stand for the same bytes. In "Zh==" the 'h' is 33,
  // binary 100001, whose last four bits belong to no byte; ignoring them would decode it to "f",
  // just like "Zg==".
  const char* bad[] = {
      "Zg",        // padding missing
      "Zg=",       // padding cut short
      "Zm9",       // not a whole group
      "Z===",      // too much padding
      "=Zg=",      // padding first
      "Zg==Zg==",  // data after the padding
      "Zh==",      // unused bits set
      "Zm9v\n",    // white space
      "Zm 9v",
      "Zm9v-_8=",  // URL alphabet
  };
  for (const char* text : bad) EXPECT_THROW(DecodeBase64(text), UpdateError) << text;
}

TEST(UpdaterHex, DecodesEitherCaseAndRefusesOddOrForeignText) {
  // The explicit length is needed because the first byte is NUL, where a plain C string would end.
  EXPECT_EQ(DecodeHex("00fFaB"), std::string("\x00\xff\xab", 3));
  // An odd number of digits leaves half a byte. Unlike DecodeBase64, which throws, DecodeHex
  // reports bad text with an empty optional.
  EXPECT_FALSE(DecodeHex("abc").has_value());
  EXPECT_FALSE(DecodeHex("zz").has_value());
}

}  // namespace
}  // namespace mercavo::updater
