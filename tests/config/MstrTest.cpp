/*
 * Exercises CoreMstr, which reads a MASTER section (given as text, or from a module-named file in
 * a folder with an optional installer file that overrides it), turns its keys into derived
 * settings and writes them back with save(). The tests check the defaults when nothing is read,
 * how single keys are rounded, clamped, trimmed or combined into the delay compensation, the MIDI
 * mix entries, the installer merge and a save-and-read round trip, broken files, and a DATAPATH
 * naming an archive. Each check uses a fresh CoreMstr, so no state carries between cases.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/CoreMstr.h"
#include "docstore/CoreXmld.h"
#include "support/TempDir.h"

namespace {

// Reads a master document given as the text of its MASTER section.
void readMaster(CoreMstr& m, const std::string& keys, int32_t rate = 44100,
                const char* codeFolder = "C:\\plug\\") {
  // The code folder is the base that DATAPATH is appended to (see the "C:\\plug\\/data/" check
  // below), and "0" as module name is the value that selects the fallback file name in the
  // defaults test.
  m.read(CoreStrg(codeFolder), CoreStrg("0"), CoreStrg(("<MASTER>" + keys + "</MASTER>").c_str()),
         rate);
}

}  // namespace

TEST(MstrTest, DefaultsWithoutAFile) {
  // The temporary folder starts empty, so no Ostrel3.xml or installer file is there to read.
  TempDir dir;
  CoreMstr m;
  m.read(CoreStrg(dir.folder().c_str()), CoreStrg("Ostrel3"), CoreStrg("0"), 44100);
  EXPECT_FALSE(m.masterRead());
  // The master path is built as folder plus module name plus ".xml" even when no file was found.
  EXPECT_STREQ(m.masterPath().text(), (dir.folder() + "Ostrel3.xml").c_str());
  EXPECT_STREQ(m.magic.text(), "0");
  EXPECT_EQ(m.dspBuffer, 8192);
  EXPECT_EQ(m.workBuffer, 32768);
  EXPECT_EQ(m.programRate, 3000);
  // AHEADLENGTH is in microseconds: 3000 us at 44100 Hz is 132.3, which becomes the 132 samples in
  // the delay compensation below.
  EXPECT_EQ(m.aheadLength, 3000);
  EXPECT_EQ(m.guiRate, 40000);
  EXPECT_EQ(m.oTimeD, 3);
  EXPECT_EQ(m.oFreqD, 11);
  EXPECT_EQ(m.hDim, 1);
  EXPECT_EQ(m.hDimMax, 10);
  EXPECT_DOUBLE_EQ(m.bpmDefault, 120.0);
  EXPECT_TRUE(m.legacyStereoChannel);
  EXPECT_TRUE(m.scanBoot);
  EXPECT_TRUE(m.autoThread);
  EXPECT_TRUE(m.mode);
  EXPECT_FALSE(m.fastBootConfigured);
  EXPECT_FALSE(m.oTimeDConfigured);
  EXPECT_FALSE(m.dspBufferConfigured);
  EXPECT_EQ(m.delayCompensation, 132 + 8192);  // FORCEOFFSET -1: look-ahead and processing buffer
  EXPECT_NEAR(m.protectionLevel, 15.848931924611133, 1e-12);
  EXPECT_EQ(m.midiMix[0].status, 176);
  EXPECT_EQ(m.midiMix[7].controller, 127);
  EXPECT_EQ(m.midiMix[0].range, 16);
  // The fallback name when no module name is known.
  CoreMstr n;
  n.read(CoreStrg(dir.folder().c_str()), CoreStrg("0"), CoreStrg("0"), 44100);
  EXPECT_STREQ(n.masterPath().fileName(false).text(), "OSTREL2.XML");
}

TEST(MstrTest, KeyTreatments) {
  struct Case {
    const char* keys;
    int32_t dsp, dspWritten, work, delay;
  };
  // Traced at 48 kHz: 3000 us gives 144 samples and a forced offset of 1000 us gives 48. DSPBUFFER
  // 1000 rounds up to 1024, and 5 gives 16 rather than 8. WORKBUFFER 0 or a non-number gives 1,
  // and 32000 rounds up to 32768. FORCEOFFSET 1000 gives 48 + 144 + 8192 = 8384, and with THREADS
  // 1 the buffer counts twice (16384). FORCEOFFSET -1 adds nothing, and 0 with AHEADLENGTH 0
  // leaves only the buffer.
  const Case cases[] = {
      // Without a forced offset the delay is the look-ahead (3000 us: 144 samples) and the
      // processing buffer.
      {"<DSPBUFFER> 1000 </DSPBUFFER>", 1024, 1000, 32768, 144 + 1024},
      {"<DSPBUFFER> 5 </DSPBUFFER>", 16, 5, 32768, 144 + 16},
      {"<WORKBUFFER> 0 </WORKBUFFER>", 8192, 8192, 1, 144 + 8192},
      {"<WORKBUFFER> 32000 </WORKBUFFER>", 8192, 8192, 32768, 144 + 8192},
      {"<WORKBUFFER> lots </WORKBUFFER>", 8192, 8192, 1, 144 + 8192},  // not a number: 0
      {"<FORCEOFFSET> 1000 </FORCEOFFSET><AHEADLENGTH> 3000 </AHEADLENGTH>", 8192, 8192, 32768, 8384},
      {"<FORCEOFFSET> 1000 </FORCEOFFSET><THREADS> 1 </THREADS>", 8192, 8192, 32768, 48 + 144 + 16384},
      {"<FORCEOFFSET> -1 </FORCEOFFSET><AHEADLENGTH> 3000 </AHEADLENGTH>", 8192, 8192, 32768, 144 + 8192},
      {"<FORCEOFFSET> 0 </FORCEOFFSET><AHEADLENGTH> 0 </AHEADLENGTH>", 8192, 8192, 32768, 8192},
  };
  for (const Case& c : cases) {
    CoreMstr m;
    readMaster(m, c.keys, 48000);
    EXPECT_EQ(m.dspBuffer, c.dsp) << c.keys;
    EXPECT_EQ(m.dspBufferWritten, c.dspWritten) << c.keys;
    EXPECT_EQ(m.workBuffer, c.work) << c.keys;
    // The mask is one below the power-of-two size: 32767 for 32768, and 0 for a work buffer of 1.
    EXPECT_EQ(m.workMask, c.work - 1) << c.keys;
    EXPECT_EQ(m.delayCompensation, c.delay) << c.keys;
  }

  CoreMstr m;
  readMaster(m,
             "<DATAPATH> data/ </DATAPATH><MAGIC>  AbCdEf </MAGIC><PROGRAMSUBPATH> PROG\\A\\ "
             "</PROGRAMSUBPATH><BPMDEFAULT> 90000 </BPMDEFAULT><PROTECTIONDB> 0 </PROTECTIONDB>"
             "<MODE> 65536 </MODE><FIXEDQUALITY> 1 </FIXEDQUALITY><HDIM> 2.9 </HDIM>"
             "<ALTERNATIVEDATAPATH> /x/ </ALTERNATIVEDATAPATH><ALTERNATIVEDATAPATH> y\\z "
             "</ALTERNATIVEDATAPATH><REFRESHOVERFLOW> 86400000000 </REFRESHOVERFLOW>");
  // Surrounding spaces are trimmed, but the join adds no separator and converts none: the
  // backslash ending the code folder stays and is followed directly by "/data/".
  EXPECT_STREQ(m.dataPath.text(), "C:\\plug\\/data/");
  // The debug folder is the data path with "DEBUG/" appended.
  EXPECT_STREQ(m.debugFolder.text(), "C:\\plug\\/data/DEBUG/");
  // MAGIC is trimmed and then cut to its first four characters.
  EXPECT_STREQ(m.magic.text(), "AbCd");
  // Backslashes become forward slashes; the trailing separator remains.
  EXPECT_STREQ(m.programSubPath.text(), "PROG/A/");
  // BPMDEFAULT is stored in thousandths, so 90000 is read as 90.0.
  EXPECT_DOUBLE_EQ(m.bpmDefault, 90.0);
  EXPECT_DOUBLE_EQ(m.protectionLevel, 1.0);
  EXPECT_FALSE(m.mode);  // only the low 16 bits count
  EXPECT_EQ(m.fixedQuality, 4);
  EXPECT_EQ(m.hDim, 2);  // truncated
  ASSERT_EQ(m.alternativeDataPaths.size(), 2u);
  // The second entry gets both treatments: its backslash becomes a slash and a trailing slash is
  // added.
  EXPECT_STREQ(m.alternativeDataPaths[1].text(), "y/z/");
  EXPECT_EQ(m.refreshOverflow, 2147483647);  // held to the 32-bit range
}

TEST(MstrTest, MidiMixKeys) {
  CoreMstr m;
  readMaster(m,
             "<MIDISTSMIX1> 177 </MIDISTSMIX1><MIDICTRMIX1> 20 </MIDICTRMIX1>"
             "<MIDISTSMIX2> 178 </MIDISTSMIX2>"  // no controller key: the status is not applied
             "<MIDICTRMIX3> -1 </MIDICTRMIX3><MIDICTRMIX4> 200 </MIDICTRMIX4>");
  EXPECT_EQ(m.midiMix[0].status, 177);
  EXPECT_EQ(m.midiMix[0].controller, 20);
  // MIDISTSMIX2 alone is ignored, so the default status 176 remains.
  EXPECT_EQ(m.midiMix[1].status, 176);
  // A controller of -1 disables the entry, and the controller keeps its default of 127.
  EXPECT_TRUE(m.midiMix[2].disabled);
  EXPECT_EQ(m.midiMix[2].controller, 127);
  // A controller of 200 is neither taken nor treated as disabling the entry.
  EXPECT_FALSE(m.midiMix[3].disabled);
  EXPECT_EQ(m.midiMix[3].controller, 127);
}

TEST(MstrTest, InstallerMergeAndSave) {
  TempDir dir;
  dir.write("Ostrel3.xml",
            "<MASTER><DSPBUFFER> 1000 </DSPBUFFER><BPMDEFAULT> 90000 </BPMDEFAULT>"
            "<OTIMED> 2 </OTIMED><KEEPME> 7 </KEEPME></MASTER>");
  // The installer file is read after the master file, so its OTIMED 5 replaces the master's 2, and
  // it adds GUIRATE.
  dir.write("Ostrel3_installer.xml", "<MASTER><OTIMED> 5 </OTIMED><GUIRATE> 20000 </GUIRATE></MASTER>");
  CoreMstr m;
  m.read(CoreStrg(dir.folder().c_str()), CoreStrg("Ostrel3"), CoreStrg("0"), 44100);
  EXPECT_TRUE(m.masterRead());
  EXPECT_TRUE(m.installerPresent());
  EXPECT_EQ(m.oTimeD, 5);
  EXPECT_EQ(m.guiRate, 20000);
  // The master file's DSPBUFFER 1000 is rounded up as in the inline cases.
  EXPECT_EQ(m.dspBuffer, 1024);

  m.meterType = 4;
  // save() writes back to the master file in the same folder, not to the installer file.
  ASSERT_TRUE(m.save(44100));
  CoreXmld saved;
  CoreXnod* root = saved.loadFile(CoreStrg((dir.folder() + "Ostrel3.xml").c_str()), false);
  ASSERT_NE(root, nullptr);
  const CoreXnod* master = root->findChild(CoreStrg("MASTER"));
  ASSERT_NE(master, nullptr);
  EXPECT_EQ(master->readInteger(CoreStrg("DSPBUFFER")), 1000);  // saved as written
  EXPECT_DOUBLE_EQ(master->readReal(CoreStrg("BPMDEFAULT")), 90000.0);
  EXPECT_EQ(master->readInteger(CoreStrg("METERTYPE")), 4);
  EXPECT_EQ(master->readInteger(CoreStrg("KEEPME")), 7);  // keys not saved stay as loaded
  // The look-ahead survives a save and a read unchanged (132 samples at 44.1 kHz).
  EXPECT_DOUBLE_EQ(master->readReal(CoreStrg("AHEADLENGTH")), 3000.0);
  // Saved keys follow in their fixed order, after the ones that were only loaded.
  std::string order;
  for (int32_t i = 0; i < master->childCount(); ++i) order += master->child(i)->name().str() + " ";
  // A substring search on the space-joined child names checks that these keys are adjacent and in
  // this order.
  EXPECT_NE(order.find("KEEPME METERTYPE OTIMED OFREQD PROGRAMRATE"), std::string::npos) << order;
  EXPECT_NE(order.find("MODE DSPBUFFER MIDISTSMIX1 MIDICTRMIX1"), std::string::npos) << order;

  // Read again: the saved values come back.
  CoreMstr again;
  again.read(CoreStrg(dir.folder().c_str()), CoreStrg("Ostrel3"), CoreStrg("0"), 44100);
  EXPECT_EQ(again.meterType, 4);
  EXPECT_DOUBLE_EQ(again.bpmDefault, 90.0);
  // The look-ahead is stored in microseconds, so equal sample counts show that the conversion and
  // its rounding are undone exactly at the same rate.
  EXPECT_EQ(again.lookAheadSamples, m.lookAheadSamples);
  // A look-ahead changed in samples is written so that it reads back to the same count.
  again.lookAheadSamples = 100;
  ASSERT_TRUE(again.save(44100));
  CoreMstr third;
  third.read(CoreStrg(dir.folder().c_str()), CoreStrg("Ostrel3"), CoreStrg("0"), 44100);
  // 100 samples at 44100 Hz is about 2267.6 us, which must be written so that reading it back
  // rounds to 100 again.
  EXPECT_EQ(third.lookAheadSamples, 100);
}

TEST(MstrTest, BrokenFilesGiveDefaults) {
  TempDir dir;
  // The text opens with a closing tag, so it is not a readable MASTER section.
  dir.write("Ostrel3.xml", "</MASTER><DSPBUFFER> 1000");
  dir.write("Ostrel3_installer.xml", "</broken>");
  CoreMstr m;
  m.read(CoreStrg(dir.folder().c_str()), CoreStrg("Ostrel3"), CoreStrg("0"), 44100);
  EXPECT_FALSE(m.masterRead());
  // An unreadable installer file counts as absent, not as present and empty.
  EXPECT_FALSE(m.installerPresent());
  EXPECT_EQ(m.dspBuffer, 8192);
}

// DATAPATH naming an archive: the folders built on the data path sit beside the archive.
TEST(MstrTest, ArchiveDataPathKeepsFoldersBesideIt) {
  TempDir dir;
  // The archive has to exist as a file for DATAPATH to be treated as naming one.
  dir.write("DATA.KRP", "not read here");
  CoreMstr m;
  m.read(CoreStrg(dir.folder().c_str()), CoreStrg("Ostrel3"),
         CoreStrg("<MASTER><DATAPATH> DATA.KRP </DATAPATH><SKINNAME> A.KRS </SKINNAME></MASTER>"),
         44100);
  ASSERT_TRUE(m.dataPathIsFile);
  const std::string folder = m.dataFolder().str();
  EXPECT_EQ(folder.back(), '/');
  EXPECT_EQ(folder.find("DATA.KRP"), std::string::npos) << folder;
  EXPECT_EQ(m.debugFolder.str(), folder + "DEBUG/");
  // rfind with start position 0 returning 0 is a prefix test: the skin file path must begin with
  // the archive's folder.
  EXPECT_EQ(m.skinFilePath().str().rfind(folder, 0), 0u) << m.skinFilePath().text();
}
