// The device library as the program sees it.
//
// Two implementations link against this header: the real serial library (lib/vz) and the
// scripted test double (tests/fakes). Object data lives behind a private Impl in each of them,
// so the classes look the same to the program whichever one is linked.
//
// Ownership rules, which every caller follows:
//  - failures are raised as `VZException*`; the catcher owns it and releases it with
//    VZExceptionFactory::Recycle;
//  - the list from VZSerial::GetDeviceList and the string from VZSerialDevice::GetModel are
//    owned by the caller and released with VZSerialDevice::Recycle;
//  - strings handed out from inside a list (At) or an exception (GetMsg) belong to their owner
//    and are never released on their own;
//  - a VZString the program creates itself is deleted by the program.
//
// Every call blocks the calling thread until it is done. The library is not thread-safe: all
// calls come from one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class VZObject {
 public:
  VZObject();
  VZObject(const VZObject&) = delete;
  VZObject& operator=(const VZObject&) = delete;
  virtual ~VZObject();

  // Number of library objects alive in this process: a leak check for tests and soak runs.
  static int64_t LiveObjects();
};

// The library's text object. Holds the text as UTF-8; GetSize() is its length in bytes
// (without a terminator).
class VZString : public VZObject {
 public:
  explicit VZString(const wchar_t* text);
  ~VZString() override;

  int64_t GetSize() const;
  // The source for VZEncoding::GetBytes. Valid while the string lives.
  void* GetStructPointer();

  // What the library knows about the thing the text names, as UTF-8 lines: for an entry of
  // GetDeviceList the port's description, manufacturer, serial number and USB ids, or the
  // simulator that publishes it; "" when nothing is known. A plain accessor, no device call:
  // the text belongs to the string and lives as long as it.
  const char* GetNote() const;

  // Library-internal: build a string from UTF-8 bytes (invalid sequences become U+FFFD).
  static VZString* FromUtf8(const char* bytes, int64_t size);
  // Library-internal: sets the note (UTF-8, sanitised like the text).
  void SetNote(const char* bytes, int64_t size);
  struct Impl;

 private:
  VZString();
  std::unique_ptr<Impl> impl_;
};

template <class T>
class VZList : public VZObject {
 public:
  VZList() = default;
  ~VZList() override {
    for (T* item : items_) delete item;
  }
  virtual int64_t Count() { return static_cast<int64_t>(items_.size()); }
  // The item at index i (0-based), owned by the list; null when i is out of range.
  virtual T* At(int64_t i) {
    return i >= 0 && i < Count() ? items_[static_cast<size_t>(i)] : nullptr;
  }
  // Library-internal: the list takes ownership of item.
  void Append(T* item) { items_.push_back(item); }

 private:
  std::vector<T*> items_;
};

class VZException : public VZObject {
 public:
  // Takes ownership of msg.
  explicit VZException(VZString* msg);
  ~VZException() override;

  // The message, owned by the exception.
  VZString* GetMsg();

  // True when the failure is the port's own, whatever the baud rate: the path names no port,
  // the user may not open it, another program holds it, it is no serial port, or the system
  // refused to open it. Connecting to the same path at another rate would fail the same way.
  // False for everything that depends on the rate or on the module. A plain accessor.
  bool IsPortFailure() const;
  // Library-internal: marks the failure as the port's own.
  void SetPortFailure();

 private:
  VZString* msg_;
  bool portFailure_ = false;
};

class VZExceptionFactory {
 public:
  // A new exception carrying a UTF-8 message; raise it with `throw`.
  static VZException* Create(const char* utf8Message);
  // Releases *e (if not null) and sets *e to null.
  static void Recycle(VZException** e);
};

class VZEncoding {
 public:
  // Selector: from a VZString's struct pointer to NUL-terminated 8-bit text, UTF-8 on every
  // system: on Windows too, whatever its ANSI code page, so that no character becomes '?'.
  static constexpr uint32_t kStructToSystem8Bit = 0x02010100;

  // Converts `source` by `selector` into `destination`, writing at most destinationSize bytes,
  // always NUL-terminated inside them and cut only at a character boundary. Returns the
  // number of bytes written without the terminator. Raises a VZException for an unknown
  // selector or a null pointer.
  static int64_t GetBytes(uint32_t selector, void* source, void* destination,
                          int64_t destinationSize);
};

class VZMemory {
 public:
  // Fills size bytes at p with zeros.
  static void Clean(void* p, int64_t size);
};

union VZSerialDeviceBuffer;

class VZSerial : public VZObject {
 public:
  // The serial device paths present now, never null, maybe empty; never raises in the real
  // library. The caller releases the list with VZSerialDevice::Recycle.
  static VZList<VZString>* GetDeviceList();
};

class VZSerialDevice : public VZSerial {
 public:
  // A closed device object.
  VZSerialDevice();
  // Closes the port if it is open.
  ~VZSerialDevice() override;

  // Time-out in milliseconds for every later call's reply.
  void SetTimeout(int milliseconds);

  // Opens path at baud (8N1, exclusive) and checks that a module answers at that rate.
  // Raises a VZException on failure; the object is closed afterwards. Blocks up to a short
  // handshake deadline.
  void Connect(VZString* path, uint32_t baud);

  // The module's model id; the caller releases it with VZSerialDevice::Recycle. Invalid
  // UTF-8, control and format characters and the ones Unicode calls default-ignorable
  // (invisible: U+3164, U+FE0F, ...) in it arrive as U+FFFD. Blocks up to the time-out.
  VZString* GetModel();

  // Runs device function `code` with `argument`; the reply's payload is written to the start
  // of *buffer and the rest of the buffer is left as it was. Raises when the module refuses
  // the function, on a time-out, a garbled reply or a lost port. Blocks up to the time-out.
  void FunExec(int16_t code, int32_t argument, VZSerialDeviceBuffer* buffer);

  // Asks the module to re-initialise (reload its stored settings). Blocks up to the time-out.
  void InitDevice();

  // Closes the port; the object can connect again. Does nothing on a closed object.
  void Close();

  // Release a string from GetModel or a list from GetDeviceList; set *p to null.
  static void Recycle(VZString** p);
  static void Recycle(VZList<VZString>** p);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
