// The LCD-like display of one instance. It owns the display thread, which runs the library's
// multi-step actions (loading, saving, moving, deleting programs) posted in the batch mailbox,
// and the page state that the control thread's page handler advances every third tick. A batch
// starts when a page (or a load request) fills the mailbox and asks for the batch page; entering
// that page wakes the display thread, which runs the steps until the batch is complete, keeps
// each step's status line for the batch page and finally asks for the page the mailbox's ACTION
// code leads to. The pages' own fields and drawing are not built yet: the character image only
// has its layout.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/CoreEvnt.h"
#include "base/CoreSpin.h"
#include "base/CoreStrg.h"
#include "base/CoreTthr.h"
#include "library/CoreBmbx.h"

class CoreBlnk;
class CoreBtch;
class CoreDevq;
class CorePrcs;
class CoreSkin;

class CoreDsif : public CoreTthr {
 public:
  // One 8-byte cell per character of each of the four font layers.
  static constexpr int32_t kImageCells = 3190;
  // Pages the thread and the requests deal with.
  static constexpr int32_t kProgramPage = 0;
  static constexpr int32_t kListPage = 1;
  static constexpr int32_t kCompactProgramPage = 18;
  static constexpr int32_t kStartPage = 20;
  static constexpr int32_t kErrorPage = 21;
  static constexpr int32_t kBatchPage = 22;
  static constexpr int32_t kCompactBatchPage = 23;
  static constexpr int32_t kProgramEvent = 4;  // display event kind of the skin's program buttons

  // [control] Creates the thread, its wake-up event and the display lock, with the start page
  // current, and starts the thread.
  CoreDsif(CorePrcs* engine, CoreDevq* events, CoreBlnk* blink, CoreSkin* skin, void* instance);
  ~CoreDsif() override;  // the thread ends (within 100 ms of its wait) before anything is freed
  CoreDsif(const CoreDsif&) = delete;
  CoreDsif& operator=(const CoreDsif&) = delete;

  void body() override;  // the display thread

  void layoutImage(std::vector<double>& image) const;  // [control]
  void refreshImage(std::vector<double>& image);       // [gui] the cells as they are now
  void selectControl(int32_t index);                   // [gui] the user control being edited
  void actOnRecord(const std::array<uint8_t, 52>& record);  // [gui] a menu choice
  // [any] Loads a memory location through a batch (MIDI program changes). Never blocks and
  // never allocates: the next refresh posts the batch, or, while a batch runs or the start page
  // is up, the refresh after that; a newer request replaces one not yet posted.
  void requestLoad(int32_t location);
  // [gui] An explicit load (a host chunk) is about to run: load requests not yet run are
  // dropped, so that they cannot override it afterwards. Requests made later stand.
  void supersedeRequests();
  bool batchCurrent() const;  // [any] no explicit load came after the running batch was posted
  // [control] One refresh, run by the control thread every third tick.
  void pageHandler(bool editorOpen);
  void redraw();  // [any] the current page is entered again at the next refresh
  void wake();    // [any] sets the display thread's event

  int32_t selectedControl() const { return selectedControl_; }       // [any]
  int32_t requestedLocation() const { return lastRequest_.load(); }  // [any] -1: none yet
  int32_t currentPage() const;                  // [any]
  int32_t requestedPage() const;                // [any]
  CoreStrg currentCode() const;                 // [any] "" for the start page
  bool batchActive() const;                     // [any] posted and not yet finished
  std::vector<CoreStrg> batchLines() const;     // [any] the batch page's message lines
  CoreStrg batchStatus() const;                 // [any] the last step's status line
  const CoreBmbx& mailbox() const { return mailbox_; }  // [any]
  // [any] The page a code leads to from a page (the transitions); -1 when none.
  static int32_t pageFor(int32_t from, const CoreStrg& code);
  static CoreStrg codeOf(int32_t page);  // [any] the code that names a page

 private:
  class Link;  // the step machine's view of the engine

  bool engineUsable() const;            // [display] started and not failed
  void runBatch();                      // [display]
  CoreStrg bootStep(bool editorOpen);   // [control] display lock held
  CoreStrg handleInput();               // [control] display lock held
  CoreStrg postLoad(int32_t location, const CoreStrg& action);  // [control] display lock held
  void appendLine(const CoreStrg& line);  // [display]
  int32_t workingPriority() const;      // [display]

  CorePrcs* engine_;
  CoreDevq* events_;
  [[maybe_unused]] CoreSkin* skin_;  // for the pages the editor draws
  [[maybe_unused]] void* instance_;
  int32_t selectedControl_ = 0;
  std::atomic<int32_t> pendingLoad_{-1};
  std::atomic<int32_t> lastRequest_{-1};
  std::atomic<bool> engineStarted_{false};  // all start stages ran, as the last refresh saw
  std::atomic<uint32_t> epoch_{0};        // explicit loads so far
  std::atomic<uint32_t> batchEpoch_{0};   // epoch_ when the running batch was posted

  // Page state, under the display lock.
  mutable CoreSpin displayLock_;
  int32_t currentPage_ = kStartPage;
  int32_t requestedPage_ = kStartPage;
  bool redraw_ = false;
  bool batchActive_ = false;
  int32_t batchOrigin_ = kProgramPage;  // the page a batch returns to when ACTION leads nowhere

  // The batch.
  CoreBmbx mailbox_;
  std::unique_ptr<Link> link_;
  std::unique_ptr<CoreBtch> steps_;
  mutable CoreSpin linesLock_;
  std::vector<CoreStrg> lines_;
  CoreEvnt wake_;
};
