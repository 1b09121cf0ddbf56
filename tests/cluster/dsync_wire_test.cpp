// The change message across buffers: cut by the sender into buffers that
// each repeat the 56-byte header with their own length, joined by the
// receiver back into the message as built.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "cluster/clu_dsync.h"
#include "cluster/clu_msg.h"
#include "tests/cluster/body_bytes.h"
#include "storage/dsync.h"

namespace {

using Bytes = std::vector<uint8_t>;

using wire_bytes::alloc_plain;

// next_frag is read before the free, since the buffer holding it is gone afterwards.
void free_plain(MsgBuff* b) {
  while (b) {
    MsgBuff* next = b->next_frag;
    free(b);
    b = next;
  }
}

// Builds header and body as one block; length counts both, and header fields not set here stay
// zero. The body pattern repeats only after 256 bytes, more than one 200-byte buffer carries, so a
// piece copied from a neighbouring offset shows up as a mismatch.
Bytes message(uint32_t body) {
  Bytes m(sizeof(MsgSync) + body);
  auto* h = reinterpret_cast<MsgSync*>(m.data());
  h->type = MSG_DSYNC_CHANGE;
  h->home_node = 3;
  h->code = SC_HEAP_INSERT | SC_ANSWER_WANTED;
  h->gsto_no = 77;
  h->target_store = 1234;
  h->lsn = 0x1122334455667788ull;
  h->trans_id = 0x99;
  h->length = static_cast<uint32_t>(m.size());
  for (uint32_t i = 0; i < body; i++) m[sizeof(MsgSync) + i] = static_cast<uint8_t>(i * 7 + 1);
  return m;
}

// A buffer of 200 bytes has 144 left after the 56-byte header. A body of 144 therefore fits one
// buffer, 145 needs two and 3 * 144 + 5 = 437 needs four, the last carrying 5 bytes; an empty body
// still makes one buffer.
TEST(DsyncWire, ChainRepeatsTheHeaderAndJoinsBackToTheMessage) {
  constexpr int data_size = 200;
  constexpr uint32_t room = data_size - sizeof(MsgSync);
  struct Case {
    uint32_t body;
    int buffers;
  };
  std::vector<Case> cases = {{0, 1}, {1, 1}, {room, 1}, {room + 1, 2}, {3 * room + 5, 4}};
  for (const Case& c : cases) {
    Bytes m = message(c.body);
    MsgBuff* chain = dsync_chain(m.data(), static_cast<uint32_t>(m.size()), data_size, alloc_plain);
    ASSERT_NE(chain, nullptr) << c.body;
    int n = 0;
    uint32_t carried = 0;
    for (MsgBuff* p = chain; p; p = p->next_frag, n++) {
      auto* h = reinterpret_cast<const MsgSync*>(p->bytes());
      // Both bounds have to hold before the comparisons below: a length under the header size
      // would wrap in the subtraction and make memcmp read far beyond the buffer.
      ASSERT_GE(h->length, sizeof(MsgSync));
      ASSERT_LE(h->length, static_cast<uint32_t>(data_size));
      // Every buffer has the message's header but for its own length.
      MsgSync want;
      memcpy(&want, m.data(), sizeof want);
      want.length = h->length;
      EXPECT_EQ(memcmp(h, &want, sizeof want), 0) << c.body << " buffer " << n;
      EXPECT_EQ(memcmp(p->bytes() + sizeof(MsgSync), m.data() + sizeof(MsgSync) + carried, h->length - sizeof(MsgSync)),
                0);
      carried += h->length - static_cast<uint32_t>(sizeof(MsgSync));
    }
    EXPECT_EQ(n, c.buffers) << c.body;
    EXPECT_EQ(carried, c.body);
    EXPECT_EQ(dsync_join(chain), m) << c.body;
    free_plain(chain);
  }
}

// A body of 500 makes four buffers of at most 144 body bytes, so the spoiled second one sits
// inside the chain. Join answers one bad buffer with an empty result and not with the good pieces.
TEST(DsyncWire, JoinRefusesBuffersThatDoNotHoldAHeader) {
  Bytes m = message(500);
  struct Case {
    const char* what;
    void (*spoil)(MsgBuff* second);
  };
  std::vector<Case> cases = {
      {"length below the header", [](MsgBuff* b) { reinterpret_cast<MsgSync*>(b->bytes())->length = 20; }},
      {"length beyond the buffer", [](MsgBuff* b) { reinterpret_cast<MsgSync*>(b->bytes())->length = b->cap + 1; }},
      {"another message type", [](MsgBuff* b) { reinterpret_cast<MsgSync*>(b->bytes())->type = MSG_DSYNC_ANSWER; }},
  };
  for (const Case& c : cases) {
    MsgBuff* chain = dsync_chain(m.data(), static_cast<uint32_t>(m.size()), 200, alloc_plain);
    ASSERT_NE(chain, nullptr);
    ASSERT_NE(chain->next_frag, nullptr);
    c.spoil(chain->next_frag);
    EXPECT_TRUE(dsync_join(chain).empty()) << c.what;
    free_plain(chain);
  }
}

TEST(DsyncWire, AnswerIsTheTransportHeaderAndTheRootTransaction) {
  EXPECT_EQ(sizeof(MsgSyncAnswer), 32u);
  EXPECT_EQ(offsetof(MsgSyncAnswer, trans_id), 24u);
  // length has to lie at the same offset in both types, so that a buffer read as either one yields
  // the same value.
  EXPECT_EQ(offsetof(MsgSync, length), offsetof(Msg, length));
  EXPECT_EQ(offsetof(MsgSync, home_node), 24u);
  EXPECT_EQ(offsetof(MsgSync, trans_id), 48u);
}

}  // namespace
