#include "meeting/merge/merge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <set>

#include "media/aac_file_writer.h"
#include "meeting/merge/staged_output.h"
#include "meeting/parts/part_names.h"
#include "support/file_size_limit.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

namespace fs = std::filesystem;
using namespace vexa::testing;
using media::JoinOutcome;
using media::JoinResult;

// The expected lines are complete, final newline included, so a change in wording, key order or
// code fails the comparison.
const std::string noAudio =
    "{\"type\":\"error\",\"message\":\"La reunión no tiene audio que se pueda leer\","
    "\"code\":\"sin-audio-legible\"}\n";
const std::string isAPart =
    "{\"type\":\"error\",\"message\":\"La salida no puede ser una de las partes\","
    "\"code\":\"salida-es-parte\"}\n";

// The parts sit in a subfolder of the temporary directory, which leaves room for outputs beside
// them, among them, or reached through links.
class MergeTest : public ::testing::Test {
protected:
    // Gives the path without creating it; the write helpers do that, so a test can merge before
    // the folder exists.
    fs::path folder() const { return dir.path() / "reunion"; }

    // A part of `seconds` of a 440 Hz tone, as its own recording.
    void writePart(const std::string& name, double seconds) {
        fs::create_directories(folder());
        auto created = media::AacFileWriter::create(folder() / name);
        // Guards the dereference below. A failed ASSERT leaves just this helper, and the calling
        // test carries on.
        ASSERT_TRUE(created) << created.error().description;
        const auto writer = std::move(*created);
        // Samples at 16 kHz: 1.5 seconds gives 24000, which the merged event then reports as 1.50.
        std::vector<float> tone(static_cast<std::size_t>(seconds * 16000));
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(i * 0.17f);
        ASSERT_EQ(writer->write(tone.data(), tone.size()), std::nullopt);
        ASSERT_EQ(writer->close(), std::nullopt);
    }
    // A name may climb out with "../". The folder is created first because the system resolves
    // ".." through it, so it has to exist.
    void writeFile(const std::string& name, const std::string& bytes) {
        fs::create_directories(folder());
        std::ofstream(folder() / name, std::ios::binary) << bytes;
    }

    // Passing no attempts uses the standard list: the copy, then the re-encoding.
    std::string run(const std::string& output,
                    std::vector<ExportAttempt> attempts = standardExportAttempts()) {
        // Lines are appended during a merge, so without this a second run in one test would still
        // show the first one's failures.
        diagnostics.clear();
        const auto outcome = merge(folder().string(), output, attempts,
                                   [this](const std::string& line) { diagnostics += line; });
        status = outcome.status;
        return eventLine(outcome.event);
    }

    // Seconds come as text because the event prints two decimals: "3.00", not 3.
    static std::string merged(const std::string& seconds, int parts) {
        return "{\"type\":\"merged\",\"seconds\":" + seconds + ",\"parts\":" +
               std::to_string(parts) + "}\n";
    }

    // A file that cannot be opened reads as an empty string, so equality with a non-empty text
    // also proves that the file is there.
    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    TempDir dir;
    std::string diagnostics;
    // Neither 0 nor 1, the two values the tests expect, so a check made before a run cannot pass
    // by chance.
    int status = -1;
};

TEST_F(MergeTest, NothingReadableIsReportedAndNothingIsTouched) {
    const auto output = dir.path() / "nueva" / "salida.m4a";
    EXPECT_EQ(run(output.string()), noAudio);  // no folder at all
    EXPECT_EQ(status, 1);
    fs::create_directories(folder());
    // The folder now exists, but this name is not a part's, so the answer is the same as with no
    // folder.
    writeFile("reunion.m4a", "no es una parte");
    EXPECT_EQ(run(output.string()), noAudio);
    writeFile("parte-0001.m4a", "basura");
    writeFile("parte-0002.m4a", "");
    fs::create_directory(folder() / "parte-0003.m4a");
    // Opening a FIFO that has no writer blocks an ordinary reader. That the test ends at all shows
    // the check does not wait on it.
    ASSERT_EQ(::mkfifo((folder() / "parte-0004.m4a").c_str(), 0600), 0);
    fs::create_symlink(folder() / "nada", folder() / "parte-0005.m4a");
    // A link to itself: following it ends in an error, not in a file.
    fs::create_symlink(folder() / "parte-0006.m4a", folder() / "parte-0006.m4a");
    EXPECT_EQ(run(output.string()), noAudio);
    // The output's folder must not be made before there is something to put in it.
    EXPECT_FALSE(fs::exists(output.parent_path()));

    writeFile("antes.m4a", "previa");
    EXPECT_EQ(run((folder() / "antes.m4a").string()), noAudio);
    EXPECT_EQ(contents(folder() / "antes.m4a"), "previa");
}

TEST_F(MergeTest, TheOutputCanNeverBeOneOfTheParts) {
    // Unreadable on purpose: a part is protected by its name even when the merge would skip it.
    // Its text lets the last check see an overwrite.
    writeFile("parte-0001.m4a", "ilegible, pero es una parte");
    writePart("parte-0002.m4a", 1);
    const auto relative = fs::relative(folder() / "parte-0001.m4a", fs::current_path());
    // Four spellings: direct, through ".", through "..", and relative to the working directory.
    // Comparing the strings as given would miss the last three.
    for (const auto& output :
         {(folder() / "parte-0001.m4a").string(), (folder() / "." / "parte-0001.m4a").string(),
          (folder() / ".." / "reunion" / "parte-0002.m4a").string(), relative.string()}) {
        EXPECT_EQ(run(output), isAPart) << output;
        EXPECT_EQ(status, 1);
    }
    EXPECT_EQ(contents(folder() / "parte-0001.m4a"), "ilegible, pero es una parte");
}

TEST_F(MergeTest, ComparesNamesUnderCanonicalEquivalence) {
    // The same word in two encodings: ó as the single code point U+00F3, or as o followed by the
    // combining accent U+0301. Their bytes differ, so a byte comparison calls them different
    // names.
    const std::string precomposed = "canci\u00f3n";
    const std::string decomposed = "cancio\u0301n";
    const auto accented = dir.path() / precomposed;
    fs::create_directories(accented);
    {
        auto writer = media::AacFileWriter::create(accented / "parte-0001.m4a").value_or(nullptr);
        std::vector<float> tone(16000, 0.1f);
        writer->write(tone.data(), tone.size());
        writer->close();
    }
    // The parts are read under one spelling and the output is given in the other. Where the file
    // system compares bytes, the second folder does not exist, so looking for the same file on
    // disk would find no match; the names themselves must be compared.
    const auto outcome = merge(accented.string(), (dir.path() / decomposed / "parte-0001.m4a").string(),
                               standardExportAttempts(), [](const std::string&) {});
    EXPECT_EQ(eventLine(outcome.event), isAPart);
}

TEST_F(MergeTest, OneReadablePartIsCopiedByteForByte) {
    writeFile("parte-0001.m4a", "basura");
    writePart("parte-0002.m4a", 1.5);
    writeFile("parte-0003.m4a", "");
    // Two levels of folder are missing here, and the merge has to create both.
    const auto output = dir.path() / "otra" / "carpeta" / "salida.m4a";
    EXPECT_EQ(run(output.string()),
              "{\"type\":\"merged\",\"seconds\":1.50,\"parts\":1,"
              "\"skipped\":[\"parte-0001.m4a\",\"parte-0003.m4a\"]}\n");
    EXPECT_EQ(status, 0);
    // With a single readable part nothing is decoded or rewritten; its bytes are the output.
    EXPECT_EQ(contents(output), contents(folder() / "parte-0002.m4a"));
    EXPECT_TRUE(diagnostics.empty());
}

TEST_F(MergeTest, ReplacesAnEarlierOutputButRefusesADirectory) {
    writePart("parte-0001.m4a", 1);
    writePart("parte-0002.m4a", 2);
    // Inside the parts' folder but not named like a part, so it may be replaced.
    writeFile("salida.m4a", "anterior");
    EXPECT_EQ(run((folder() / "salida.m4a").string()), merged("3.00", 2));
    EXPECT_NE(contents(folder() / "salida.m4a"), "anterior");

    fs::create_directories(dir.path() / "carpeta");
    // Gives the directory some content, so the check below would notice if it had been emptied or
    // replaced.
    writeFile("../carpeta/dentro", "x");
    EXPECT_EQ(run((dir.path() / "carpeta").string()),
              "{\"type\":\"error\",\"message\":\"No se pudieron unir las partes: es una carpeta, "
              "código 21\",\"code\":\"union-fallida\"}\n");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(fs::exists(dir.path() / "carpeta" / "dentro"));
    EXPECT_TRUE(fs::exists(folder() / "parte-0001.m4a"));
}

// An attempt that leaves a half-written file and then reports `error`, so the merge has debris to
// clear. The error is captured by value because the attempt outlives this call.
ExportAttempt failing(const std::string& name, PlatformError error) {
    return {name, [error](const auto&, const fs::path& output) {
                std::ofstream(output) << "a medias";
                return JoinResult{JoinOutcome::failed, error};
            }};
}

// An attempt that cannot be used is not a failure: it carries no error, and the merge passes to
// the next one without a diagnostic.
ExportAttempt unusable(const std::string& name) {
    return {name, [](const auto&, const auto&) { return JoinResult{JoinOutcome::unsupported, {}}; }};
}

TEST_F(MergeTest, TriesTheCopyThenTheReencodingAndSaysWhyEachFailed) {
    writePart("parte-0001.m4a", 1);
    writePart("parte-0002.m4a", 1);
    const auto output = (dir.path() / "salida.m4a").string();
    // Relies on the re-encoding being second in the standard list.
    const auto reencode = standardExportAttempts()[1];
    const PlatformError busy{"Device or resource busy", 16};
    const PlatformError full{"No space left on device", 28};

    // The real re-encoding follows a copy that left "a medias" behind, and must still produce a
    // whole file of 1 + 1 seconds.
    EXPECT_EQ(run(output, {failing("copia", busy), reencode}), merged("2.00", 2));
    EXPECT_EQ(diagnostics, "copia falló: Device or resource busy, código 16\n");
    const auto earlier = contents(output);

    // Both failures reach the diagnostics, but the event carries the last one: code 28 from the
    // re-encoding, not 16 from the copy.
    EXPECT_EQ(run(output, {failing("copia", busy), failing("recodificación", full)}),
              "{\"type\":\"error\",\"message\":\"No se pudieron unir las partes: No space left on "
              "device, código 28\",\"code\":\"union-fallida\"}\n");
    EXPECT_EQ(diagnostics,
              "copia falló: Device or resource busy, código 16\n"
              "recodificación falló: No space left on device, código 28\n");
    EXPECT_EQ(contents(output), earlier);  // a failed merge leaves the earlier output alone
    EXPECT_FALSE(fs::exists(stagingPath(output)));
    // Cleared so that the absence checked after the next run means that run wrote nothing.
    fs::remove(output);

    // With no error from either attempt there is no cause or code to quote, so the event falls
    // back to a general message.
    EXPECT_EQ(run(output, {unusable("copia"), unusable("recodificación")}),
              "{\"type\":\"error\",\"message\":\"No se pudieron unir las partes: no hay cómo "
              "exportar el audio\",\"code\":\"union-fallida\"}\n");
    EXPECT_TRUE(diagnostics.empty());
    EXPECT_FALSE(fs::exists(output));

    EXPECT_EQ(run(output, {unusable("copia"), failing("recodificación", full)}),
              "{\"type\":\"error\",\"message\":\"No se pudieron unir las partes: No space left on "
              "device, código 28\",\"code\":\"union-fallida\"}\n");
    EXPECT_EQ(diagnostics, "recodificación falló: No space left on device, código 28\n");
}

const std::string isADirectory =
    "{\"type\":\"error\",\"message\":\"No se pudieron unir las partes: es una carpeta, "
    "código 21\",\"code\":\"union-fallida\"}\n";

// A set, because directory iteration has no defined order. Comparing whole sets also exposes a
// leftover whose name the test did not foresee.
std::set<std::string> namesIn(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
    return names;
}

// The same part reached by another name than the folder's: through a link to the folder, or
// through ".." after a link into a folder below it.
TEST_F(MergeTest, TheOutputCanNeverBeAPartReachedThroughALinkedFolder) {
    writePart("parte-0001.m4a", 1);
    fs::create_directories(folder() / "abajo");
    fs::create_directory_symlink(folder(), dir.path() / "enlace");
    // The system follows this link before applying "..", so "hacia-abajo/.." is the parts' folder.
    // Shortening the path as text would give the temporary directory instead and miss the part.
    fs::create_directory_symlink(folder() / "abajo", dir.path() / "hacia-abajo");
    const auto part = contents(folder() / "parte-0001.m4a");
    struct Case {
        fs::path folder;
        fs::path output;
    };
    const Case cases[] = {
        {dir.path() / "enlace", folder() / "parte-0001.m4a"},
        {folder(), dir.path() / "enlace" / "parte-0001.m4a"},
        {folder(), dir.path() / "hacia-abajo" / ".." / "parte-0001.m4a"},
    };
    // Calls merge() directly because run() is tied to folder(), and the first case names the
    // meeting through the link.
    for (const auto& [meeting, output] : cases) {
        const auto outcome =
            merge(meeting.string(), output.string(), standardExportAttempts(), [](const auto&) {});
        EXPECT_EQ(eventLine(outcome.event), isAPart) << meeting << " " << output;
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(contents(folder() / "parte-0001.m4a"), part) << output;
    }
}

TEST_F(MergeTest, AnOutputEndingInASlashIsRefusedWithoutMakingAFolder) {
    writePart("parte-0001.m4a", 1);
    // A trailing slash or "/." denotes a directory, so there is no file name to write to, even
    // when the word before it looks like one.
    for (const std::string name : {"nueva/", "salida.m4a/", "salida.m4a/."}) {
        const auto output = dir.path() / "salidas" / name;
        EXPECT_EQ(run(output.string()), isADirectory) << name;
        EXPECT_EQ(status, 1);
        EXPECT_FALSE(fs::exists(dir.path() / "salidas" / "nueva")) << name;
        EXPECT_FALSE(fs::exists(dir.path() / "salidas" / "salida.m4a")) << name;
    }
}

// The folder the output goes in cannot be made: the host is told why, in the user's words.
TEST_F(MergeTest, AnOutputFolderThatCannotBeMadeIsRefusedWithItsCause) {
    writePart("parte-0001.m4a", 1);
    writeFile("../archivo", "x");
    struct Case {
        fs::path output;
        std::string cause;
    };
    // The first path needs a folder where a regular file stands; the second has a 300-byte
    // component, above the 255 that Linux file systems commonly allow.
    const Case cases[] = {
        {dir.path() / "archivo" / "dentro" / "salida.m4a", "no es una carpeta, código 20"},
        {dir.path() / std::string(300, 'n') / "salida.m4a",
         "el nombre es demasiado largo, código 36"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.output.string()),
                  "{\"type\":\"error\",\"message\":\"No se pudieron unir las partes: " + c.cause +
                      "\",\"code\":\"union-fallida\"}\n");
        EXPECT_EQ(status, 1);
    }
    EXPECT_EQ(contents(dir.path() / "archivo"), "x");
}

// A host merges again once more parts were recorded: until the new file is whole and read
// back, the earlier one stays exactly as it was, and nothing else appears beside it.
TEST_F(MergeTest, AFailedMergeLeavesTheEarlierOutputAsItWas) {
    // Long enough that 40 seconds of audio cannot fit under the 16 KiB limit used below, which
    // would leave about 3.3 kbit/s.
    writePart("parte-0001.m4a", 20);
    writePart("parte-0002.m4a", 20);
    const auto output = dir.path() / "salidas" / "salida.m4a";
    fs::create_directories(output.parent_path());
    std::ofstream(output, std::ios::binary) << "la reunión de antes";
    struct Case {
        const char* what;
        std::vector<ExportAttempt> attempts;
        rlim_t fileSizeLimit;
        std::string event;
    };
    const PlatformError full{"No space left on device", 28};
    const Case cases[] = {
        {"the disk refuses the writes", standardExportAttempts(), 16 * 1024,
         "{\"type\":\"error\",\"message\":\"No se pudieron unir las partes: el archivo es "
         "demasiado grande, "
         "código 27\",\"code\":\"union-fallida\"}\n"},
        {"every attempt fails",
         {failing("copia", full), failing("recodificación", full)},
         RLIM_INFINITY,
         "{\"type\":\"error\",\"message\":\"No se pudieron unir las partes: No space left on "
         "device, código 28\",\"code\":\"union-fallida\"}\n"},
    };
    for (const auto& c : cases) {
        {
            // The inner block ends the limit's life together with the merge, so the checks and the
            // next case run outside it.
            FileSizeLimit limit(c.fileSizeLimit);
            EXPECT_EQ(run(output.string(), c.attempts), c.event) << c.what;
        }
        EXPECT_EQ(contents(output), "la reunión de antes") << c.what;
        EXPECT_EQ(namesIn(output.parent_path()), std::set<std::string>{"salida.m4a"}) << c.what;
    }
}

TEST_F(MergeTest, ALeftoverOfAKilledMergeIsRemovedByTheNext) {
    writePart("parte-0001.m4a", 1);
    writePart("parte-0002.m4a", 1);
    const auto output = dir.path() / "salida.m4a";
    // Imitates a killed merge. It works because stagingPath() gives the same name for the same
    // output, which is also how the next merge can find the leftover.
    std::ofstream(stagingPath(output), std::ios::binary) << "a medias";
    EXPECT_EQ(run(output.string()), merged("2.00", 2));
    EXPECT_FALSE(fs::exists(stagingPath(output)));
    EXPECT_EQ(namesIn(dir.path()), (std::set<std::string>{"reunion", "salida.m4a"}));
}

// A part that was a readable file when checked is a FIFO with no writer when the merge reads it
// again: the merge must neither wait on it nor lose the earlier output.
TEST_F(MergeTest, APartSwappedForAFifoAfterTheCheckIsNotWaitedOn) {
    struct Case {
        int parts;
        std::string event;
    };
    // One part takes the plain copy and two take the join, so both ways of reading a part again
    // are covered, with the same answer expected.
    const Case cases[] = {
        {1,
         "{\"type\":\"error\",\"message\":\"No se pudieron unir las partes: no es un archivo "
         "normal, código 22\",\"code\":\"union-fallida\"}\n"},
        {2,
         "{\"type\":\"error\",\"message\":\"No se pudieron unir las partes: no es un archivo "
         "normal, código 22\",\"code\":\"union-fallida\"}\n"},
    };
    for (const auto& c : cases) {
        // The previous case left FIFOs under these names, and opening one to write a new part
        // would block.
        fs::remove_all(folder());
        std::vector<fs::path> swapped;
        for (int n = 1; n <= c.parts; ++n) {
            writePart(partFileName(n), 1);
            swapped.push_back(folder() / partFileName(n));
        }
        const auto output = dir.path() / "salida.m4a";
        std::ofstream(output, std::ios::binary) << "la reunión de antes";
        // Handed to merge() as its last argument, to run between the check and the second reading.
        // The file is removed first because mkfifo refuses a name that exists.
        const auto swap = [&] {
            for (const auto& part : swapped) {
                fs::remove(part);
                ASSERT_EQ(::mkfifo(part.c_str(), 0600), 0);
            }
        };
        // Runs on its own thread so that a merge stuck on a FIFO shows up as a timeout. The
        // captured references stay valid because get() is reached within the same iteration.
        auto merging = std::async(std::launch::async, [&] {
            return merge(folder().string(), output.string(), standardExportAttempts(),
                         [](const auto&) {}, swap);
        });
        if (merging.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            ADD_FAILURE() << c.parts << " part(s): the merge waits on a FIFO";
            for (const auto& part : swapped) {  // let it go: a writer that closes at once
                // Opening for writing releases a reader blocked in open, and closing gives it end
                // of file. With O_NONBLOCK the open fails at once if nobody is reading, so the
                // test does not hang in its turn. Without this release, get() below would wait
                // forever.
                const int fd = ::open(part.c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
        }
        const auto outcome = merging.get();
        EXPECT_EQ(eventLine(outcome.event), c.event) << c.parts;
        EXPECT_EQ(contents(output), "la reunión de antes") << c.parts;
    }
}

}  // namespace
}  // namespace vexa::meeting
