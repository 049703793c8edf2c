// What the display exchanges with the instance that owns it, through the instance's properties:
// the program menu's records and field state, the text-entry byte that tells the editor to take
// the keyboard, and the pointer record the editor keeps while the left button is held.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

class CoreDprp {
 public:
  using Record = std::array<uint8_t, 52>;     // 32-bit parent index, 48-byte NUL-ended text
  using MenuState = std::array<uint8_t, 20>;  // the menu field state

  // The pointer record: bytes 0..3 x, 4..7 y (pixels), 8..11 non-zero while the left button is
  // held.
  struct Pointer {
    int32_t x = 0, y = 0;
    bool held = false;
  };

  virtual ~CoreDprp() = default;
  // [control] Replaces the record list (property 100107).
  virtual void publishRecords(const std::vector<Record>& records) = 0;
  // [control] Stores the menu field state (property 100106) and notifies its listeners.
  virtual void publishMenuState(const MenuState& state) = 0;
  // [control] Stores the text-entry byte (property 100105: 1 while a text field takes keys) and
  // notifies its listeners when it changes.
  virtual void publishTextEntry(bool active) = 0;
  // [control] The pointer record as the editor last stored it (property 100101).
  virtual Pointer pointer() const = 0;
};
