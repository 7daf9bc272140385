// The FFmpeg the programs are linked with, asked about its own build: LGPL in each of its
// libraries, none of the options that would make it GPL or non-free, and only what is used.
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libswresample/swresample.h>
}

#include <gtest/gtest.h>

#include <string>

namespace vexa::media {
namespace {

TEST(BundledFfmpeg, IsLgplInEveryLibraryAndBuiltWithoutGplOrNonFreeParts) {
    for (const char* license : {avcodec_license(), avformat_license(), avutil_license(),
                                swresample_license()}) {
        EXPECT_STREQ(license, "LGPL version 2.1 or later");
    }
    const std::string configuration = avcodec_configuration();
    for (const char* option : {"--enable-gpl", "--enable-nonfree", "--enable-version3"}) {
        EXPECT_EQ(configuration.find(option), std::string::npos) << option;
    }
}

TEST(BundledFfmpeg, HoldsOnlyTheCodecsAndFormatsTheProgramsUse) {
    EXPECT_NE(avcodec_find_encoder(AV_CODEC_ID_AAC), nullptr);
    for (const auto id : {AV_CODEC_ID_AAC, AV_CODEC_ID_ALAC, AV_CODEC_ID_PCM_S16LE,
                          AV_CODEC_ID_PCM_F32LE}) {
        EXPECT_NE(avcodec_find_decoder(id), nullptr) << id;
    }
    EXPECT_NE(av_find_input_format("mov"), nullptr);
    EXPECT_NE(av_guess_format("ipod", nullptr, nullptr), nullptr);
    // A sample of what a full FFmpeg has and ours leaves out.
    EXPECT_EQ(avcodec_find_decoder(AV_CODEC_ID_H264), nullptr);
    EXPECT_EQ(avcodec_find_decoder(AV_CODEC_ID_MP3), nullptr);
    EXPECT_EQ(av_find_input_format("matroska"), nullptr);
    EXPECT_EQ(av_find_input_format("wav"), nullptr);
}

}  // namespace
}  // namespace vexa::media
