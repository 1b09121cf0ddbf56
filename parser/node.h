// Parse-tree nodes: the tag that heads every node of the server, the head of
// raw parse nodes (tag, source span, parallel, dml_options), the literal value
// nodes and the node allocators. Allocators zero the whole node, store the tag
// and raise error 64 (level 9) when the context has no memory; they never
// return null. Nodes are freed with their context or one by one by mc_free.
#pragma once

#include <cstdint>

#include "parser/lex_info.h"

struct MemCtx;

using NodeTag = int32_t;

// Tags of the raw nodes built by the grammars and of the literal values.
// Other subsystems number their own nodes in their own ranges.
enum : NodeTag {
  T_RelationExpr = 100,
  T_JoinedTable = 101,
  T_SubqueryRef = 102,
  T_SortBy = 103,
  T_GroupingSet = 104,
  T_OpNode = 105,
  T_PriorNode = 106,
  T_Alias = 107,
  T_ConstNode = 108,
  T_Ident = 109,
  T_CursorAttr = 110,
  T_UpdatedCol = 111,
  T_InListNode = 112,
  T_RowInNode = 113,
  T_LeastNode = 114,
  T_GreatestNode = 115,
  T_WindowNode = 116,
  T_TargetEl = 117,
  T_TypeCast = 118,
  T_SubLinkNode = 119,
  T_CaseNode = 120,
  T_WhenClause = 121,
  T_NvlNode = 122,
  T_TextPattern = 123,
  T_ParamNode = 124,
  T_BetweenNode = 125,
  T_LimitClause = 126,
  T_UpdTarget = 127,
  T_IndexElem = 128,
  T_IdentitySpec = 129,
  T_ColumnDef = 130,
  T_ConstraintDef = 131,
  T_SeqOption = 132,
  T_FkConstraint = 133,
  T_AlterCluStmt = 400,
  T_ShutdownStmt = 401,
  T_PrepareStmt = 402,
  T_DeallocateStmt = 403,
  T_InsertStmt = 404,
  T_DeleteStmt = 405,
  T_UpdateStmt = 406,
  T_SelectStmt = 407,
  T_AlterColumnDef = 408,
  T_AlterTableStmt = 409,
  T_AlterIndexStmt = 410,
  T_ChangeACLStmt = 412,
  T_ChangeAttrACLStmt = 413,
  T_OpenCursorStmt = 414,
  T_CloseCursorStmt = 415,
  T_ClusterStmt = 416,
  T_AnalyzeStmt = 417,
  T_CreateTabStmt = 418,
  T_DropStmt = 419,
  T_TruncateStmt = 420,
  T_CommentStmt = 421,
  T_ExtendStmt = 422,
  T_FetchStmt = 423,
  T_IndexStmt = 424,
  T_RecompileStmt = 429,
  T_EnableStmt = 430,
  T_LoadVocableStmt = 431,
  T_CompileVocableStmt = 432,
  T_GetLobStmt = 433,
  T_RenameStmt = 434,
  T_NotifyStmt = 435,
  T_ListenStmt = 436,
  T_UnlistenStmt = 437,
  T_TransactionStmt = 438,
  T_ViewStmt = 439,
  T_LoadStmt = 440,
  T_LoginStmt = 441,
  T_LogoutStmt = 442,
  T_CreatedbStmt = 443,
  T_CreatespacStmt = 444,
  T_CreateDirStmt = 445,
  T_ShowDirStmt = 446,
  T_VacuumStmt = 447,
  T_ExplainStmt = 448,
  T_CreateSeqStmt = 449,
  T_AlterSeqStmt = 450,
  T_VariableSetStmt = 451,
  T_VariableShowStmt = 452,
  T_CreateDomainStmt = 453,
  T_AlterDomainStmt = 454,
  T_DropDomainStmt = 455,
  T_CreateTrigStmt = 456,
  T_TriggerEvent = 457,
  T_TriggerAlias = 458,
  T_CreateUserStmt = 460,
  T_GranteeDef = 461,
  T_SysPrivDef = 462,
  T_AlterUserStmt = 463,
  T_UserQuotaDef = 464,
  T_LockStmt = 465,
  T_ConstraintsSetStmt = 466,
  T_CreateRoleStmt = 467,
  T_AlterRoleStmt = 468,
  T_ReindexStmt = 469,
  T_CheckPointStmt = 470,
  T_CreatePolicyStmt = 472,
  T_AlterPolicyStmt = 473,
  T_PolicyMemberDef = 474,
  T_AlterUserPolicyStmt = 475,
  T_AlterTabPolicyStmt = 476,
  T_AuditStmt = 477,
  T_DropSessionStmt = 478,
  T_AbortSessionStmt = 479,
  T_ConnectPolicyStmt = 480,
  T_CreateEncryptStmt = 602,
  T_DropEncryptStmt = 603,
  T_EncryptStmt = 604,
  T_DecryptStmt = 605,
  T_StartEncryptStmt = 606,
  T_CreateSchemaStmt = 607,
  T_AlterSchemaStmt = 608,
  T_AlterspacStmt = 609,
  T_ConstraintProp = 610,
  T_StoreProps = 611,
  T_PartiProp = 612,
  T_PartiItem = 613,
  T_IndexPartiSpec = 614,
  T_PhysicalProps = 615,
  T_PackDecl = 700,
  T_PackBody = 701,
  T_UdtDecl = 702,
  T_UdtBody = 703,
  T_CreProcedureStmt = 704,
  T_ProcDef = 706,
  T_ProcDecl = 708,
  T_FuncArg = 709,
  T_NamedArg = 710,
  T_ExtParam = 711,
  T_ExceptionItem = 712,
  T_VarDef = 713,
  T_PragmaDef = 714,
  T_VarDefStmt = 715,
  T_Typenam = 716,
  T_TypeDef = 717,
  T_CursorDef = 718,
  T_LabelStmt = 719,
  T_StmtBlock = 720,
  T_VarAssign = 722,
  T_IfElseStmt = 723,
  T_ElsIfItem = 724,
  T_LoopStmt = 725,
  T_ForStmt = 726,
  T_ForallStmt = 727,
  T_ExceptionDef = 728,
  T_ThrowStmt = 729,
  T_RaiseStmt = 730,
  T_CaseStmt = 731,
  T_WhenItem = 732,
  T_GotoStmt = 733,
  T_BreakStmt = 734,
  T_ReturnStmt = 735,
  T_ContinueStmt = 736,
  T_ExecuteStmt = 737,
  T_ExePrepareStmt = 738,
  T_DisassembleStmt = 739,
  T_TraceStmt = 740,
  T_NullStmt = 741,
  T_BackupStmt = 743,
  T_ImportStmt = 744,
  T_CheckTabStmt = 746,
  T_CreateLinkStmt = 748,
  T_CreateSynonymStmt = 749,
  T_CreateMViewStmt = 750,
  T_Boolean = 151,
  T_Integer = 152,
  T_Numeric = 153,
  T_String = 154,
  T_BitString = 155,
  T_Null = 156,
};

// Any node: only the tag is common to all.
struct Node {
  NodeTag tag;
};

// Head of every raw parse node (tags 100-133, 400-480, 602-615, 700-751).
struct RawNode {
  NodeTag tag;
  YYLTYPE loc;          // source span; zeros when no action set one
  int32_t parallel;     // degree of parallelism from the statement, else 0
  int32_t dml_options;  // 2 for the NO ROLLBACK / NO UNDO forms, else 0
};

// Literal value (tags 151-155). The text payloads point at the caller's
// string; nothing is copied.
struct Value {
  NodeTag tag;
  union {
    int8_t bval;   // Boolean: 0 or 1
    int32_t ival;  // Integer
    char* str;     // Numeric, String, BitString
  } val;
};

inline bool is_raw_tag(NodeTag t) {
  return (t >= 100 && t <= 133) || (t >= 400 && t <= 480) || (t >= 602 && t <= 615) ||
         (t >= 700 && t <= 751);
}

// Allocators: `size` is the node's full size, tag included.
Node* newNode(int size, NodeTag tag);                // curr_mem()
Node* mcNewNode(MemCtx* ctx, int size, NodeTag tag); // ctx; null means g_mem
Node* gNewNode(int size, NodeTag tag);               // g_mem
Node* cataNewNode(int size, NodeTag tag);            // cata_mem

// Typed form of newNode for the node records of the grammars.
template <class T>
inline T* make_node(NodeTag tag) {
  return reinterpret_cast<T*>(newNode(static_cast<int>(sizeof(T)), tag));
}

// Value constructors, in curr_mem(); the text is kept by pointer.
Value* makeInteger(int v);
Value* makeNumeric(char* text);
Value* makeString(char* text);
Value* makeBitString(char* text);

// The integer a value node stands for. Integer nodes give their value; text
// nodes are read digit by digit, any '-' makes the result negative and any
// other non-digit makes it 0. Never raises.
int64_t longVal(const Value* v);

// Create mode of a definition (the create_mode of its node): bit 0 OR
// REPLACE, bit 1 FORCE.
constexpr int32_t CREATE_OR_REPLACE = 1, CREATE_FORCE = 2;
