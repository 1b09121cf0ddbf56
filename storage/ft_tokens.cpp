// The handlers of the built-in routines BLDIN_TOKENS1 and BLDIN_TOKENS2: a
// document split by a vocabulary into a collection of records (token, byte
// offset or occurrence count, byte length).
#include <cstring>
#include <string>

#include "server/mem.h"
#include "server/thd.h"
#include "storage/ft_split.h"
#include "storage/ft_voc.h"
#include "text/charset.h"
#include "text/strconv.h"
#include "types/char_coll.h"
#include "types/qvvar.h"
#include "types/value_obj.h"

namespace {

void doc_tokens(QVVar* args, QVVar* result, bool merge) {
  var_set_absent(result);
  const QVVar* name = var_deref(&args[0]);
  const QVVar* doc = var_deref(&args[1]);
  QVVar* coll = var_deref(&args[2]);
  const QVVar* mode = var_deref(&args[3]);
  if (!var_present(name) || !var_present(doc) || !var_present(coll) || !(coll->len & VAR_OBJECT) ||
      !coll->data.ptr)
    return;
  int n = 0;
  char* utf8 = strconv(curr_mem(), charcoll::thd_cset(), qv_charset_utf8_general_ci,
                       static_cast<const char*>(var_bytes(name)), static_cast<int>(var_len(name)), &n);
  std::string voc_name(utf8, static_cast<size_t>(n));
  mc_free(utf8);
  VocableTable* voc = load_vocable_table(voc_name.c_str());
  if (!voc) return;  // the loader recorded why
  const auto* text = static_cast<const char*>(var_bytes(doc));
  int m = var_present(mode) ? mode->data.i4 : VOC_INDEX_MODE;
  WordList words = split_text_by_voc_tab(text, static_cast<int>(var_len(doc)), voc, m, merge);
  auto* obj = static_cast<PlsObj*>(coll->data.ptr);
  bool global = (coll->cap & CAP_GLOBAL) != 0;
  Thd* thd = curr_thd();
  for (const Word& w : words.words) {
    Record* r = append_set_new_rec(obj, obj->kind, 3, global);
    if (!r) return;
    {
      // Token buffers of a procedure-global collection live as long as it.
      CurrMemScope mem(global ? proc_gmem : thd->cur_mem);
      var_write(&r->cells[0], w.text, w.length);
    }
    var_set<int32_t>(&r->cells[1], merge ? static_cast<int32_t>(w.count) : static_cast<int32_t>(w.text - text));
    var_set<int32_t>(&r->cells[2], static_cast<int32_t>(w.length));
  }
}

}  // namespace

void ctx_doc_tokens1(QVVar* args, QVVar* result) { doc_tokens(args, result, false); }
void ctx_doc_tokens2(QVVar* args, QVVar* result) { doc_tokens(args, result, true); }
