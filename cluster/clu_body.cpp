// Call message bodies (see clu_body.h).
#include "cluster/clu_body.h"

#include <algorithm>
#include <cstring>

#include "cluster/udp_transport.h"
#include "server/err_no.h"
#include "server/error.h"
#include "server/mem.h"
#include "server/qv_assert.h"
#include "server/thd.h"

// ---- Writer

BodyWriter::BodyWriter(MsgBuff* first, int data_size, Alloc alloc)
    : first_(first), cur_(first), data_size_(static_cast<uint32_t>(data_size)), alloc_(alloc) {
  QV_ASSERT(first && data_size > 0 && first->cap >= static_cast<uint32_t>(CALL_HEAD_SIZE + data_size));
  first_->next_frag = nullptr;
}

BodyWriter::~BodyWriter() {
  // finish clears first_, so only a chain that was never handed over is freed here.
  if (first_) first_->owner->free_buff(first_);
}

void BodyWriter::chain() {
  // The new buffer is taken before the chain is touched, so if alloc_ raises, the destructor still
  // finds a consistent chain.
  MsgBuff* b = alloc_(static_cast<uint32_t>(CALL_HEAD_SIZE) + data_size_);
  QV_ASSERT(b->cap >= CALL_HEAD_SIZE + data_size_);
  b->next_frag = nullptr;
  cur_->msg()->length = static_cast<uint32_t>(CALL_HEAD_SIZE) + cursor_;
  if (cur_ == first_) first_len_ = cur_->msg()->length;
  // The copied head carries the previous buffer's length; the next chain or finish replaces it.
  memcpy(b->bytes(), cur_->bytes(), CALL_HEAD_SIZE);
  cur_->next_frag = b;
  cur_ = b;
  cursor_ = 0;
}

void BodyWriter::put_fixed(const void* v, uint32_t w) {
  // With a data size of 100 and the cursor at 96, an 8-byte value opens a new buffer and the old
  // one closes with length 48 + 96 = 144.
  if (cursor_ + w > data_size_) chain();
  memcpy(cur_->bytes() + CALL_HEAD_SIZE + cursor_, v, w);
  cursor_ += w;
  total_ += w;
}

void BodyWriter::put_any(const void* bytes, size_t n) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  while (n > 0) {
    // A full buffer is continued only when more bytes follow, so a body that ends exactly at the
    // limit leaves no empty buffer behind.
    if (cursor_ == data_size_) chain();
    size_t k = std::min<size_t>(n, data_size_ - cursor_);
    memcpy(cur_->bytes() + CALL_HEAD_SIZE + cursor_, p, k);
    cursor_ += static_cast<uint32_t>(k);
    total_ += k;
    p += k;
    n -= k;
  }
}

void BodyWriter::put_data(const void* bytes, uint32_t n) {
  if (n > BODY_DATA_MAX) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  put_ui2(static_cast<uint16_t>(n));
  put_any(bytes, n);
}

namespace {

// The cell image of the value form and its out-of-line bytes (null when the
// data is inline or absent).
const void* var_wire_image(const QVVar* v, QVVar* img) {
  v = var_deref(v);
  if (v->len & VAR_OBJECT) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  *img = *v;
  // Both pointer words are cleared in the copy, because addresses of this process mean nothing to
  // the receiver; the source pointer is returned separately.
  img->buf = nullptr;
  bool outline = var_present(v) && (v->len & VAR_OUTLINE);
  if (outline) {
    if (var_len(v) > BODY_DATA_MAX) qv_raise(ERR_ERROR, ERR_RFC_ARG);
    img->data.ptr = nullptr;
    return v->data.ptr;
  }
  img->len &= ~VAR_OUTLINE;
  if (!var_present(v)) img->data.i8 = 0;
  return nullptr;
}

}  // namespace

// A 20-byte out-of-line value takes 2 + 24 + 2 + 20 = 48 body bytes; an inline value or a NULL
// stops after the first 26.
void BodyWriter::put_var(const QVVar* v) {
  QVVar img;
  const void* outline = var_wire_image(v, &img);
  put_ui2(static_cast<uint16_t>(sizeof(QVVar)));
  put_any(&img, sizeof img);
  if (outline) {
    put_ui2(static_cast<uint16_t>(var_len(&img)));
    put_any(outline, var_len(&img));
  }
}

// Shares var_wire_image with put_var, so both forms follow the same rules; the checks run before
// anything is appended, and a refused value leaves out unchanged.
void append_var_form(std::vector<unsigned char>& out, const QVVar* v) {
  QVVar img;
  const void* outline = var_wire_image(v, &img);
  auto put = [&out](const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    out.insert(out.end(), b, b + n);
  };
  uint16_t head = sizeof(QVVar);
  put(&head, sizeof head);
  put(&img, sizeof img);
  if (outline) {
    auto n = static_cast<uint16_t>(var_len(&img));
    put(&n, sizeof n);
    put(outline, n);
  }
}

MsgBuff* BodyWriter::finish() {
  cur_->msg()->length = static_cast<uint32_t>(CALL_HEAD_SIZE) + cursor_;
  // The caller may have rewritten the first head since it was chained.
  if (cur_ != first_) first_->msg()->length = first_len_;
  // Every later buffer repeats the head as it is now, with its own length.
  for (MsgBuff* b = first_->next_frag; b; b = b->next_frag) {
    // The head copy overwrites the length field, so this buffer's own length is kept aside and put
    // back.
    uint32_t len = b->msg()->length;
    memcpy(b->bytes(), first_->bytes(), CALL_HEAD_SIZE);
    b->msg()->length = len;
  }
  MsgBuff* f = first_;
  // Ownership passes to the caller, and the writer has no buffer left to write to.
  first_ = cur_ = nullptr;
  return f;
}

// ---- Reader

BodyReader::BodyReader(const MsgBuff* joined) : p_(nullptr), len_(0) {
  // The claimed length is cut to the buffer's capacity. A message shorter than the head leaves an
  // empty body, so a later read of one byte or more raises.
  uint32_t held = std::min(joined->msg()->length, joined->cap);
  if (held < CALL_HEAD_SIZE) return;
  p_ = reinterpret_cast<const unsigned char*>(joined->msg()) + CALL_HEAD_SIZE;
  len_ = held - CALL_HEAD_SIZE;
}

void BodyReader::need(size_t n) const {
  // pos_ never exceeds len_, so the subtraction cannot wrap, whereas pos_ + n could for a huge n.
  if (n > len_ - pos_) qv_raise(ERR_ERROR, ERR_RFC_ARG);
}

void BodyReader::get_any(void* out, size_t n) {
  if (n == 0) return;
  need(n);
  memcpy(out, p_ + pos_, n);
  pos_ += n;
}

const unsigned char* BodyReader::take(size_t n) {
  need(n);
  const unsigned char* at = p_ + pos_;
  pos_ += n;
  return at;
}

void* BodyReader::read_data(uint32_t* n) {
  uint16_t k = ui2();
  if (n) *n = k;
  if (k == 0) return nullptr;
  // Checked before allocating, so a length the run cannot back costs no memory.
  need(k);
  void* d = mc_alloc(curr_mem(), k);
  get_any(d, k);
  return d;
}

void BodyReader::get_var(QVVar* v) {
  if (ui2() != sizeof(QVVar)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  // The cell is built in a local image and stored into v last, so a refused one leaves v as it
  // was.
  QVVar img;
  get_any(&img, sizeof img);
  // Reference and object cells hold addresses of the sending process.
  if (img.len & (VAR_REF | VAR_OBJECT)) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  img.buf = nullptr;
  // The sender's capacity described its own buffer; only the two flags survive, and a capacity is
  // set again below if a block is allocated.
  img.cap &= CAP_DELETED | CAP_MODIFIED;
  uint32_t n = img.len & VAR_LEN_MASK;
  if (!(img.len & VAR_PRESENT)) {
    img.len &= ~VAR_OUTLINE;
    *v = img;
    return;
  }
  if (!(img.len & VAR_OUTLINE)) {
    if (n > VAR_INLINE_MAX) qv_raise(ERR_ERROR, ERR_RFC_ARG);
    *v = img;
    return;
  }
  uint16_t m = ui2();
  // The length travels twice, in the cell and in front of the data, and both must agree.
  if (n > BODY_DATA_MAX || m != n) qv_raise(ERR_ERROR, ERR_RFC_ARG);
  need(m);
  img.data.i8 = 0;
  // Storage is chosen anew from the length: 5 bytes sent out of line end up inline, while 20 bytes
  // get a block and the bit is set again.
  img.len &= ~VAR_OUTLINE;
  if (n <= VAR_INLINE_MAX) {
    get_any(img.data.bytes, n);
  } else {
    img.buf = static_cast<char*>(mc_alloc(curr_mem(), n));
    img.data.ptr = img.buf;
    img.cap = (img.cap & VAR_FLAG_MASK) | n;
    img.len |= VAR_OUTLINE;
    get_any(img.buf, n);
  }
  *v = img;
}
