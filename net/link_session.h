// Sessions to remote databases for the code that reads remote tables: a
// LinkSession runs SQL text on a logged-in connection and answers with a
// LinkResult read row by row. QovaSession speaks to a server of this kind
// through the link client; OracleSession stands for a foreign kind whose
// driver is not built here, so its login always fails. Objects and the texts
// they copy live in the current memory context; one thread uses them.
#pragma once

#include <cstdint>

#include "net/dblink.h"

class LinkResult {
 public:
  virtual ~LinkResult() = default;
  // The next row (8-byte head, then one cell per column), or null at the end.
  virtual DlRow* GetNextRecord() = 0;
  virtual int32_t GetFieldNumber() = 0;
  virtual const char* GetColName(int col) = 0;
  virtual const char* GetColTypeName(int col) = 0;
  virtual int32_t GetColPreciScale(int col) = 0;
  virtual int32_t GetEffectNum() = 0;
  virtual int32_t GetResultType() = 0;
  virtual const char* GetErrInfo() = 0;
  virtual bool ResultIsOk() = 0;
  // Objects come from memory contexts.
  static void* operator new(size_t size);
  static void operator delete(void* p);
};

class LinkSession {
 public:
  virtual ~LinkSession() = default;
  // A result, or null when nothing could be run.
  virtual LinkResult* DirectExcute(const char* sql) = 0;
  virtual bool Login(const char* host, int16_t port, const char* database, const char* user,
                     const char* password, const char* cset_name) = 0;
  static void* operator new(size_t size);
  static void operator delete(void* p);
};

class QovaResult : public LinkResult {
 public:
  explicit QovaResult(DBLkResult* res) : res_(res) {}
  ~QovaResult() override;
  DlRow* GetNextRecord() override;
  int32_t GetFieldNumber() override;
  const char* GetColName(int col) override;
  const char* GetColTypeName(int col) override;
  int32_t GetColPreciScale(int col) override;
  int32_t GetEffectNum() override;
  int32_t GetResultType() override;
  const char* GetErrInfo() override { return nullptr; }  // the remote text is not passed on
  bool ResultIsOk() override;

 private:
  DBLkResult* res_;
};

class QovaSession : public LinkSession {
 public:
  ~QovaSession() override;
  LinkResult* DirectExcute(const char* sql) override;
  // Logs in with the remote session's auto commit off.
  bool Login(const char* host, int16_t port, const char* database, const char* user, const char* password,
             const char* cset_name) override;

 private:
  RDBC* conn_ = nullptr;
};

// The foreign kind's driver records.
struct Conn_O {
  int32_t connected;
};
struct Conn_Attr {
  char* database;
  char* password;
  char* user;
  char* host;
  int16_t port;
};
struct Results_O {
  uint8_t ok;
};

class OracleSession : public LinkSession {
 public:
  OracleSession();
  ~OracleSession() override;
  // Prints "Logined remote oracle database:<database> failure!" and fails.
  bool Login(const char* host, int16_t port, const char* database, const char* user, const char* password,
             const char* cset_name) override;
  LinkResult* DirectExcute(const char* sql) override;

 private:
  Conn_O* conn_;
  Conn_Attr* attr_;
};

// Fills g_remote_link_hooks (catalog/cata_remote.h) with these drivers: kind
// 0 QovaSession, kind 1 OracleSession.
void install_remote_link_hooks();
