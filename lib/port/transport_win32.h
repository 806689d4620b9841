// The Windows serial transport's calls into the system, behind an interface, so that tests can
// play a driver doing what Wine's ports never do: refuse a port for a moment after it was
// closed, fail I/O with the errors of a pulled USB adapter. Internal to the device library.
//
// openSerialTransport (transport.h) uses the system's calls; tests open through their own.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "lib/port/serial_errors.h"
#include "lib/port/transport.h"
#include "lib/wintext/windows_api.h"

namespace vz::win32 {

// Each call does what the Win32 function it names does, and a failing one leaves its error
// for GetLastError. Handles are those openPort returned.
class SerialApi {
 public:
  SerialApi() = default;
  SerialApi(const SerialApi&) = delete;
  SerialApi& operator=(const SerialApi&) = delete;
  virtual ~SerialApi() = default;

  // CreateFileW for reading and writing, not shared, of an existing device, not overlapped.
  virtual HANDLE openPort(const wchar_t* name) = 0;
  virtual void closePort(HANDLE port) = 0;                                 // CloseHandle
  virtual DWORD fileType(HANDLE port) = 0;                                 // GetFileType
  virtual bool getState(HANDLE port, DCB& dcb) = 0;                        // GetCommState
  virtual bool setState(HANDLE port, DCB& dcb) = 0;                        // SetCommState
  virtual bool setQueues(HANDLE port, DWORD input, DWORD output) = 0;      // SetupComm
  virtual bool setTimeouts(HANDLE port, COMMTIMEOUTS& timeouts) = 0;       // SetCommTimeouts
  virtual bool read(HANDLE port, void* into, DWORD size, DWORD& got) = 0;  // ReadFile
  virtual bool write(HANDLE port, const void* bytes, DWORD size, DWORD& done) = 0;  // WriteFile
  virtual bool purge(HANDLE port, DWORD what) = 0;                                  // PurgeComm
  virtual bool clearErrors(HANDLE port, DWORD& errors) = 0;  // ClearCommError

  // The port's claim (claimPort in transport_win32.cpp): CreateMutexW of `name` with this
  // user as its owner and a DACL that lets in this user and SYSTEM alone. Null when no mutex
  // was made or opened (another user's mutex of that name that we may not open, no rights);
  // `existed` when one of that name was there already (ERROR_ALREADY_EXISTS).
  virtual HANDLE createClaim(const std::wstring& name, bool& existed);
  // The claim's owner as a SID in its string form (GetSecurityInfo); empty if unreadable.
  virtual std::wstring claimOwner(HANDLE claim);
  virtual void closeClaim(HANDLE claim);  // CloseHandle
  // The user of this process as a SID string (simports::currentUserSid).
  virtual std::wstring userSid();

  // The clock of the transport's waits, and a pause (the re-open retry's).
  virtual Clock::time_point now() { return Clock::now(); }
  virtual void sleep(std::chrono::milliseconds pause);

  // The ports this process closed, by device name, and when: some drivers refuse a port for a
  // moment after its handle was closed (see openSerialTransport in transport_win32.cpp).
  void noteClosed(const std::wstring& device);
  bool closedSince(const std::wstring& device, Clock::time_point since);

 private:
  std::mutex closedMutex_;  // device objects of several threads may open and close ports
  std::map<std::wstring, Clock::time_point> closed_;
};

// The system's own calls.
SerialApi& systemApi();

// openSerialTransport (transport.h) through `api`, which must outlive the transport.
std::unique_ptr<Transport> openSerialTransport(const std::string& path, uint32_t baud,
                                               const SerialContext& context, SerialApi& api);

}  // namespace vz::win32
