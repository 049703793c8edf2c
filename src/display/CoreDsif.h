// The LCD-like display of one instance. It owns the grid of character cells, the pages with
// their widgets and the tab bar, the program menu and the display thread, which runs the
// library's multi-step actions (loading, saving, moving, deleting programs) posted in the batch
// mailbox. The control thread's page handler advances the pages every third tick: it enters a
// requested page, drives the boot on the start page, takes the editor's events in a fixed order
// (bypass, program buttons, wheel, click), evaluates the page's widgets and draws the tab bar
// and the additional rows. A batch starts when a page (or a load request) fills the mailbox and
// asks for the batch page; entering that page wakes the display thread, which runs the steps,
// keeps each step's status line for the batch page and finally asks for the page the mailbox's
// ACTION code leads to. The GUI thread reads the cells through the character image at any time.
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
#include "display/CoreDgrd.h"
#include "display/CoreDprp.h"
#include "display/CoreDtab.h"
#include "display/CoreDwdg.h"
#include "library/CoreBmbx.h"
#include "runtime/CorePrcs.h"

class CoreBlnk;
class CoreBtch;
class CoreDevq;
class CorePool;
class CoreSkin;
class CoreXnod;

class CoreDsif : public CoreTthr {
 public:
  // One 8-byte cell per character of each of the four font layers.
  static constexpr int32_t kImageCells = CoreDgrd::kImageCells;
  static constexpr int32_t kColumns = CoreDgrd::kColumns;
  static constexpr int32_t kRows = CoreDgrd::kRows;
  // Pages the thread and the requests deal with.
  static constexpr int32_t kProgramPage = 0;
  static constexpr int32_t kListPage = 1;
  static constexpr int32_t kMasterPage = 2;
  static constexpr int32_t kMidiPage = 3;
  static constexpr int32_t kDiskPage = 4;
  static constexpr int32_t kKernelPage = 5;
  static constexpr int32_t kAboutPage = 15;
  static constexpr int32_t kStressPage = 16;
  static constexpr int32_t kCompactListPage = 17;
  static constexpr int32_t kCompactProgramPage = 18;
  static constexpr int32_t kCompactMasterPage = 19;
  static constexpr int32_t kStartPage = 20;
  static constexpr int32_t kErrorPage = 21;
  static constexpr int32_t kBatchPage = 22;
  static constexpr int32_t kCompactBatchPage = 23;
  static constexpr int32_t kProgramEvent = 4;  // display event kind of the skin's program buttons
  static constexpr int32_t kMenuDepth = 5;     // levels of the program menu, the top included
  static constexpr int32_t kRecordText = 48;   // bytes of a menu record's text, the NUL included

  using Cell = CoreDgrd::Cell;

  // [control] Creates the thread, its wake-up event and the display lock, with the start page
  // current and every cell cleared, and starts the thread. The instance may be null (no editor
  // exchange: records, menu state and pointer are then kept to the display).
  CoreDsif(CorePrcs* engine, CoreDevq* events, CoreBlnk* blink, CoreSkin* skin,
           CoreDprp* instance);
  ~CoreDsif() override;  // the thread ends (within 100 ms of its wait) before anything is freed
  CoreDsif(const CoreDsif&) = delete;
  CoreDsif& operator=(const CoreDsif&) = delete;

  void body() override;  // the display thread

  void layoutImage(std::vector<double>& image) const;  // [any]
  void refreshImage(std::vector<double>& image);       // [gui] the cells as they are now
  Cell cellAt(int32_t column, int32_t row) const;      // [any] a cleared cell outside the grid
  // [control] Reproducible pages: the blink clock stays in its on phase and the load, memory and
  // meter readings show fixed values.
  void setFrozen(bool frozen);
  bool textEntryActive() const { return textEntry_.load(); }  // [any] a text field takes keys
  // [any] How many cells of the additional rows the editor shows (the skin's value; 49 when it
  // gives none or a value below 1).
  void setAdditionalWidth(int32_t cells) { additionalWidth_.store(cells >= 1 ? cells : 49); }
  // [control] The pool the instances of the process share, for DiskMode (null: none).
  void setSharedPool(const CorePool* pool) { sharedPool_.store(pool); }

  void selectControl(int32_t index);                   // [gui] the user control being edited
  // [gui] A menu choice: while the program menu is active, the record's text up to its first
  // "-", trimmed, is the location to load (0 when it holds no number); ignored otherwise.
  void actOnRecord(const std::array<uint8_t, 52>& record);
  // [any] Loads a memory location through a batch (MIDI program changes, menu choices). Never
  // blocks and never allocates: the next refresh posts the batch, or, while a batch runs or the
  // start page is up, the first refresh after that; a newer request replaces one not yet posted.
  void requestLoad(int32_t location);
  // [gui] An explicit load (a host chunk) is about to run: load requests not yet run are
  // dropped, so that they cannot override it afterwards. Requests made later stand.
  void supersedeRequests();
  bool batchCurrent() const;  // [any] no explicit load came after the running batch was posted
  // [control] One refresh, run by the control thread every third tick.
  void pageHandler(bool editorOpen);
  void redraw();  // [any] the grid is cleared and the current page entered again next refresh
  void wake();    // [any] sets the display thread's event

  int32_t selectedControl() const { return selectedControl_.load(); }  // [any]
  int32_t requestedLocation() const { return lastRequest_.load(); }    // [any] -1: none yet
  int32_t currentPage() const;                  // [any]
  int32_t requestedPage() const;                // [any]
  CoreStrg currentCode() const;                 // [any] "" for the start page
  bool batchActive() const;                     // [any] posted and not yet finished
  std::vector<CoreStrg> batchLines() const;     // [any] the batch page's message lines
  CoreStrg batchStatus() const;                 // [any] the last step's status line
  const CoreBmbx& mailbox() const { return mailbox_; }  // [any]
  // [control] The program menu's records as last published (record 0 the title).
  std::vector<CoreDprp::Record> menuRecords() const;
  CoreDprp::MenuState menuState() const;        // [control] as last published
  // [any] The page a code leads to from a page (the transitions); -1 when none.
  static int32_t pageFor(int32_t from, const CoreStrg& code);
  static CoreStrg codeOf(int32_t page);  // [any] the code that names a page
  static CoreStrg titleOf(int32_t page);  // [any] the title row 0 shows

 private:
  class Link;  // the step machine's view of the engine

  // ---- the refresh (CoreDsif.cpp) ----
  bool engineUsable() const;            // [display] started and not failed
  void runBatch();                      // [display]
  void enterPage();                     // [control] display lock held
  CoreStrg bootStep(bool editorOpen);   // [control] display lock held
  CoreStrg handleInput();               // [control] display lock held
  CoreStrg takeClick();                 // [control] the click, drag and tab bar
  void drawStatusPage();                // [control] pages 21 .. 23
  void drawAdditionalRows();            // [control]
  CoreStrg postLoad(int32_t location, const CoreStrg& action);  // [control] display lock held
  CoreStrg postBatch(const CoreStrg& firstStep, const CoreStrg& action);  // [control]
  void appendLine(const CoreStrg& line);  // [display]
  int32_t workingPriority() const;      // [display]
  void publishTextEntry();              // [control]
  bool blinkOn() const;                 // [any]

  // ---- the pages (CoreDsifPrograms.cpp: program and list pages) ----
  void enterProgramPage(bool compact);
  CoreStrg runProgramPage(const CoreDwdg::Change& change, bool compact);
  void drawParameterRows(int32_t firstRow, int32_t rows);
  void enterListPage(bool compact);
  CoreStrg runListPage(const CoreDwdg::Change& change, bool compact);
  void drawList(bool compact);
  bool readView();  // the running program as the pages show it; false: kept from before

  // ---- the settings pages (CoreDsifSettings.cpp) ----
  void enterMasterPage(bool compact);
  CoreStrg runMasterPage(const CoreDwdg::Change& change);
  void enterMidiPage();
  CoreStrg runMidiPage(const CoreDwdg::Change& change);
  void enterDiskPage();
  void drawDiskPage();
  void enterKernelPage();
  CoreStrg runKernelPage(const CoreDwdg::Change& change);
  void enterAboutPage();
  void enterStressPage();
  CoreStrg runStressPage(const CoreDwdg::Change& change);
  void enterEditPage();
  void drawTitle(const char* title);
  int32_t loadPercent() const;

  // ---- the program menu (CoreDsifMenu.cpp) ----
  void rebuildMenu();        // [control] the records from the library's category tree
  void publishMenu(bool active);  // [control] the menu field state (and the records)

  CorePrcs* engine_;
  CoreDevq* events_;
  CoreBlnk* blink_;
  [[maybe_unused]] CoreSkin* skin_;
  CoreDprp* instance_;
  std::atomic<int32_t> selectedControl_{0};
  std::atomic<int32_t> pendingLoad_{-1};
  std::atomic<int32_t> lastRequest_{-1};
  std::atomic<bool> engineStarted_{false};  // all start stages ran, as the last refresh saw
  std::atomic<uint32_t> epoch_{0};        // explicit loads so far
  std::atomic<uint32_t> batchEpoch_{0};   // epoch_ when the running batch was posted
  std::atomic<bool> textEntry_{false};
  std::atomic<bool> frozen_{false};
  std::atomic<int32_t> additionalWidth_{49};
  std::atomic<const CorePool*> sharedPool_{nullptr};

  // Page state, under the display lock.
  mutable CoreSpin displayLock_;
  CoreDgrd grid_;
  CoreDtab tabs_;
  CoreDwdg widgets_;
  int32_t currentPage_ = kStartPage;
  int32_t requestedPage_ = kStartPage;
  bool redraw_ = false;
  bool clearGrid_ = false;
  bool batchActive_ = false;
  bool wakeBatch_ = false;  // the batch page was entered: the display thread starts after drawing
  int32_t batchOrigin_ = kProgramPage;  // the page a batch returns to when ACTION leads nowhere
  bool editorOpen_ = false;
  bool mouseHeld_ = false;
  int32_t mixSelected_ = -1;            // ProgMode's selected mix control
  CorePrcs::ProgramView view_;
  // ListMode: the first location shown, all or by category, the category path.
  int32_t listStart_ = 0;
  bool byCategory_ = false;
  std::vector<int32_t> categoryPath_;
  int32_t categoryStart_ = 0;
  // MidiMode: the activity counts last seen.
  std::array<uint32_t, 8> midiSeen_{};
  // The stress test.
  bool stressRunning_ = false;
  int32_t stressLoads_ = 0;
  int32_t stressNext_ = 0;
  // The program menu.
  std::atomic<bool> menuActive_{false};
  uint32_t menuVersion_ = ~0u;          // the library's header version the records were made from
  std::vector<CoreDprp::Record> records_;
  std::vector<int32_t> recordLocations_;  // per record: the location of a leaf, else -1
  CoreDprp::MenuState menuState_{};
  // The pointer as the display keeps it when there is no instance.
  CoreDprp::Pointer lastPointer_;

  // The batch.
  CoreBmbx mailbox_;
  std::unique_ptr<Link> link_;
  std::unique_ptr<CoreBtch> steps_;
  mutable CoreSpin linesLock_;
  std::vector<CoreStrg> lines_;
  CoreEvnt wake_;
};
