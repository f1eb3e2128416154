// The digest the install pipeline checks downloads against, on whichever library this platform
// computes it with: the published test vectors, and bytes that are not text.
#include <gtest/gtest.h>

#include <string>

#include "platform/sha256.h"

namespace veld {
namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string data;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {std::string("tok\0\xff", 5),
       "a5ebcfef2b042a7677919af2df014e0a8c4ee378518c683a0a934b22241430ce"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sha256_hex(c.data), c.hex) << c.data.size() << " bytes";
    // The same digest given in uneven pieces, once more after a reset.
    Sha256 pieces;
    pieces.update("junk");
    pieces.reset();
    for (std::size_t at = 0; at < c.data.size(); at += 7919) {
      pieces.update(std::string_view(c.data).substr(at, 7919));
    }
    EXPECT_EQ(pieces.hex(), c.hex) << c.data.size() << " bytes in pieces";
  }
}

}  // namespace
}  // namespace veld
