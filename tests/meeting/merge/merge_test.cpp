#include "meeting/merge/merge.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/aac.h"
#include "support/temp_dir.h"

namespace vexa::meeting {
namespace {

namespace fs = std::filesystem;
using namespace vexa::testing;
using platform::JoinOutcome;
using platform::JoinResult;
using platform::PlatformError;

const std::string noAudio = "{\"type\":\"error\",\"message\":\"La reunión no tiene audio que se pueda leer\"}\n";
const std::string isAPart = "{\"type\":\"error\",\"message\":\"La salida no puede ser una de las partes\"}\n";

class MergeTest : public ::testing::Test {
protected:
    fs::path folder() const { return dir.path() / "reunion"; }

    // A part of `seconds` of a 440 Hz tone, as its own recording.
    void writePart(const std::string& name, double seconds) {
        fs::create_directories(folder());
        PlatformError error;
        auto writer = platform::AacFileWriter::create(folder() / name, error);
        ASSERT_TRUE(writer) << error.description;
        std::vector<float> tone(static_cast<std::size_t>(seconds * 16000));
        for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.3f * std::sin(i * 0.17f);
        ASSERT_EQ(writer->write(tone.data(), tone.size()), std::nullopt);
        ASSERT_EQ(writer->close(), std::nullopt);
    }
    void writeFile(const std::string& name, const std::string& bytes) {
        fs::create_directories(folder());
        std::ofstream(folder() / name, std::ios::binary) << bytes;
    }

    std::string run(const std::string& output,
                    std::vector<ExportAttempt> attempts = standardExportAttempts()) {
        diagnostics.clear();
        const auto outcome = merge(folder().string(), output, attempts,
                                   [this](const std::string& line) { diagnostics += line; });
        status = outcome.status;
        return eventLine(outcome.event);
    }

    static std::string merged(const std::string& seconds, int parts) {
        return "{\"type\":\"merged\",\"seconds\":" + seconds + ",\"parts\":" +
               std::to_string(parts) + "}\n";
    }

    static std::string contents(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    TempDir dir;
    std::string diagnostics;
    int status = -1;
};

TEST_F(MergeTest, NothingReadableIsReportedAndNothingIsTouched) {
    const auto output = dir.path() / "nueva" / "salida.m4a";
    EXPECT_EQ(run(output.string()), noAudio);  // no folder at all
    EXPECT_EQ(status, 1);
    fs::create_directories(folder());
    writeFile("reunion.m4a", "no es una parte");
    EXPECT_EQ(run(output.string()), noAudio);
    writeFile("parte-0001.m4a", "basura");
    writeFile("parte-0002.m4a", "");
    fs::create_directory(folder() / "parte-0003.m4a");
    ASSERT_EQ(::mkfifo((folder() / "parte-0004.m4a").c_str(), 0600), 0);
    fs::create_symlink(folder() / "nada", folder() / "parte-0005.m4a");
    fs::create_symlink(folder() / "parte-0006.m4a", folder() / "parte-0006.m4a");
    EXPECT_EQ(run(output.string()), noAudio);
    EXPECT_FALSE(fs::exists(output.parent_path()));

    writeFile("antes.m4a", "previa");
    EXPECT_EQ(run((folder() / "antes.m4a").string()), noAudio);
    EXPECT_EQ(contents(folder() / "antes.m4a"), "previa");
}

TEST_F(MergeTest, TheOutputCanNeverBeOneOfTheParts) {
    writeFile("parte-0001.m4a", "ilegible, pero es una parte");
    writePart("parte-0002.m4a", 1);
    const auto relative = fs::relative(folder() / "parte-0001.m4a", fs::current_path());
    for (const auto& output :
         {(folder() / "parte-0001.m4a").string(), (folder() / "." / "parte-0001.m4a").string(),
          (folder() / ".." / "reunion" / "parte-0002.m4a").string(), relative.string()}) {
        EXPECT_EQ(run(output), isAPart) << output;
        EXPECT_EQ(status, 1);
    }
    EXPECT_EQ(contents(folder() / "parte-0001.m4a"), "ilegible, pero es una parte");
}

TEST_F(MergeTest, ComparesNamesUnderCanonicalEquivalence) {
    const std::string precomposed = "canci\u00f3n";
    const std::string decomposed = "cancio\u0301n";
    const auto accented = dir.path() / precomposed;
    fs::create_directories(accented);
    {
        PlatformError error;
        auto writer = platform::AacFileWriter::create(accented / "parte-0001.m4a", error);
        std::vector<float> tone(16000, 0.1f);
        writer->write(tone.data(), tone.size());
        writer->close();
    }
    const auto outcome = merge(accented.string(), (dir.path() / decomposed / "parte-0001.m4a").string(),
                               standardExportAttempts(), [](const std::string&) {});
    EXPECT_EQ(eventLine(outcome.event), isAPart);
}

TEST_F(MergeTest, OneReadablePartIsCopiedByteForByte) {
    writeFile("parte-0001.m4a", "basura");
    writePart("parte-0002.m4a", 1.5);
    writeFile("parte-0003.m4a", "");
    const auto output = dir.path() / "otra" / "carpeta" / "salida.m4a";
    EXPECT_EQ(run(output.string()), merged("1.50", 1));
    EXPECT_EQ(status, 0);
    EXPECT_EQ(contents(output), contents(folder() / "parte-0002.m4a"));
    EXPECT_TRUE(diagnostics.empty());
}

TEST_F(MergeTest, ReplacesAnEarlierOutputButRefusesADirectory) {
    writePart("parte-0001.m4a", 1);
    writePart("parte-0002.m4a", 2);
    writeFile("salida.m4a", "anterior");
    EXPECT_EQ(run((folder() / "salida.m4a").string()), merged("3.00", 2));
    EXPECT_NE(contents(folder() / "salida.m4a"), "anterior");

    fs::create_directories(dir.path() / "carpeta");
    writeFile("../carpeta/dentro", "x");
    EXPECT_EQ(run((dir.path() / "carpeta").string()),
              "{\"type\":\"error\",\"message\":\"No se pudieron unir las partes: Is a directory, "
              "código 21\"}\n");
    EXPECT_EQ(status, 1);
    EXPECT_TRUE(fs::exists(dir.path() / "carpeta" / "dentro"));
    EXPECT_TRUE(fs::exists(folder() / "parte-0001.m4a"));
}

ExportAttempt failing(const std::string& name, PlatformError error) {
    return {name, [error](const auto&, const fs::path& output) {
                std::ofstream(output) << "a medias";
                return JoinResult{JoinOutcome::failed, error};
            }};
}

ExportAttempt unusable(const std::string& name) {
    return {name, [](const auto&, const auto&) { return JoinResult{JoinOutcome::unsupported, {}}; }};
}

TEST_F(MergeTest, TriesTheCopyThenTheReencodingAndSaysWhyEachFailed) {
    writePart("parte-0001.m4a", 1);
    writePart("parte-0002.m4a", 1);
    const auto output = (dir.path() / "salida.m4a").string();
    const auto reencode = standardExportAttempts()[1];
    const PlatformError busy{"Device or resource busy", 16};
    const PlatformError full{"No space left on device", 28};

    EXPECT_EQ(run(output, {failing("copia", busy), reencode}), merged("2.00", 2));
    EXPECT_EQ(diagnostics, "copia falló: Device or resource busy, código 16\n");

    EXPECT_EQ(run(output, {failing("copia", busy), failing("recodificación", full)}),
              "{\"type\":\"error\",\"message\":\"No se pudieron unir las partes: No space left on "
              "device, código 28\"}\n");
    EXPECT_EQ(diagnostics,
              "copia falló: Device or resource busy, código 16\n"
              "recodificación falló: No space left on device, código 28\n");
    EXPECT_FALSE(fs::exists(output));

    EXPECT_EQ(run(output, {unusable("copia"), unusable("recodificación")}),
              "{\"type\":\"error\",\"message\":\"No se pudieron unir las partes: no hay cómo "
              "exportar el audio\"}\n");
    EXPECT_TRUE(diagnostics.empty());
    EXPECT_FALSE(fs::exists(output));

    EXPECT_EQ(run(output, {unusable("copia"), failing("recodificación", full)}),
              "{\"type\":\"error\",\"message\":\"No se pudieron unir las partes: No space left on "
              "device, código 28\"}\n");
    EXPECT_EQ(diagnostics, "recodificación falló: No space left on device, código 28\n");
}

}  // namespace
}  // namespace vexa::meeting
