/*
 * Holds the recorder's fixed wording as compile-time string views, which own no memory and can be
 * read from any thread, and declares the functions that build the texts depending on a number.
 * Korean texts go through QVX_TEXT, while English ones are plain literals. A constant with a
 * number in its name belongs with the caption of the same number, which avi_caption() forms for
 * the AVI codes. The disk texts are the exception: they share one constant, to which disk_text()
 * and disk_audio_text() add the result.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "link/messages.h"
#include "platform/user_text.h"

// Every caption and text the recorder shows. A "\n" is a line break; trailing blanks belong to
// the text. The camera link's own texts are in link/messages.h.
namespace qvx::recorder {

using link::CAPTION_AWN00001;
using link::CAPTION_AWN00003;
using link::TEXT_AWN00001;

inline constexpr std::string_view DIALOG_CAPTION = "QVX AVI Capture";
inline constexpr std::string_view ABOUT_CAPTION = "About QVX AVI Capture";
inline constexpr std::string_view ABOUT_LINE = "QVX AVI Capture 64bit 2.0.0.1";
// The ampersand marks the A as the menu item's keyboard mnemonic and is not displayed as a
// character.
inline constexpr std::string_view ABOUT_MENU_ITEM = "&About QVX AVI Capture...";

// Start-up.
inline constexpr std::string_view CAPTION_USB00001 = "Error (USB00001)";
// Tells the user that the program works only over USB 2.0.
inline constexpr std::string_view TEXT_USB00001 =
    QVX_TEXT("qvx", "AVI Capture 프로그램은 USB2.0 에서만 동작합니다.  ");

// Capture start, stop and the storage checks.
inline constexpr std::string_view TEXT_CAPTION_TOO_LONG =
    QVX_TEXT("qvx", "사용자 문구는 25자 이내로 작성해주셔야 합니다.   ");
// Says that the hard disk has too little storage space left.
inline constexpr std::string_view TEXT_NO_SPACE =
    QVX_TEXT("qvx", "하드디스크에 저장 공간이 부족합니다.   ");
inline constexpr std::string_view CAPTION_CAPTURE_PROCESS = "Capture Process";
inline constexpr std::string_view TEXT_SAVE_COMPLETE = QVX_TEXT("qvx", "저장이 완료되었습니다.  ");
inline constexpr std::string_view CAPTION_INFORMATION = "Infomation";
// Warns that one file on FAT32 cannot pass 4 GB and gives the longest recording per video choice.
// The 6 minutes for uncompressed video follow from the picture format: 589,824 bytes at 20 frames
// a second plus 176,400 bytes of PCM sound make 11,972,880 bytes a second, which fill
// 4,294,967,296 bytes in about 359 seconds. A change of picture size or frame rate makes these
// times wrong.
inline constexpr std::string_view TEXT_FAT32_NOTICE =
    QVX_TEXT("qvx",
             "사용자의 파일시스템이 FAT32 입니다. 한개 파일의 용량은 4 GB를 넘을 수 없습니다.    \n"
             "(압축안함 : 최대 6분, 고화질 : 최대 12시간, 저화질 : 최대 40시간)");

// The recording engine. A code's caption is "Error (AVI000nn)"; see avi_caption().
inline constexpr std::string_view TEXT_AVI00001 = "Fail to initialize COM library ";
inline constexpr std::string_view TEXT_AVI00002 = "Fail to Find Capture Device ";
inline constexpr std::string_view TEXT_AVI00004 = "Fail to Set Audio Buffer";
// Says that an object could not be created because the named library is damaged or DirectX is
// older than 8.0.
inline constexpr std::string_view TEXT_LIBRARY =
    QVX_TEXT("qvx",
             "객체생성에 실패하였습니다.  \n"
             "라이브러리(ltmm_n.dll)가 손상되었거나, DirectX 버전이 낮습니다. (8.0이상 필요)");
inline constexpr std::string_view TEXT_AVI00007 = "Fail to set type to Stream Count ";
inline constexpr std::string_view TEXT_AVI00009 = "Fail to set type to MEDIATYPE_Video ";
inline constexpr std::string_view TEXT_AVI00010 = "Fail to set subtype to MEDIASUBTYPE_RGB24 ";
inline constexpr std::string_view TEXT_AVI00011 = "Fail to set format to FORMAT_VideoInfo ";
inline constexpr std::string_view TEXT_AVI00012 =
    "Fail to get video compressor collection objects ";
inline constexpr std::string_view TEXT_AVI00013 = "Fail to find Video compressors  ";
// Tells the user that the MPEG-4 codec is missing and the captured video will not be compressed,
// so it announces a fallback.
inline constexpr std::string_view TEXT_AVI00014 =
    QVX_TEXT("qvx",
             "Mpeg4 코덱이 설치되지 않았습니다.  \n"
             "캡쳐된 영상은 압축되지 않을 것입니다.  ");
inline constexpr std::string_view TEXT_AVI00015 = "Fail to put Video compressors  ";
inline constexpr std::string_view TEXT_AVI00016 = "Fail to set format data  ";
inline constexpr std::string_view TEXT_AVI00017 = "Fail to put fixed image size sample  ";
inline constexpr std::string_view TEXT_AVI00018 = "Fail to put sample image size  ";
inline constexpr std::string_view TEXT_AVI00019 = "Fail to set the source media type  ";
inline constexpr std::string_view TEXT_AVI00020 = "Fail to Create Audio Sample Target   ";
inline constexpr std::string_view TEXT_AVI00021 = "Fail to Create Audio Media Type   ";
// Second text for code 21: it says the sound codec is missing and the sound will stay
// uncompressed, whereas TEXT_AVI00021 reports that the sound type could not be created.
inline constexpr std::string_view TEXT_AVI00021_NO_ADPCM =
    QVX_TEXT("qvx",
             "오디오 코덱이 설치되지 않았습니다.  \n"
             "음성 데이터는 압축되지 않을 것입니다.  ");
// The 1 is only part of the displayed words; in SampleSource, sound is stream 0 and video is
// stream 1.
inline constexpr std::string_view TEXT_AVI00022 =
    "pVideoAndAudioSource->SetMediaType(1,pAudioMediaType)  ";
inline constexpr std::string_view TEXT_AVI00023 = "Fail to set the convert object source  ";
inline constexpr std::string_view TEXT_AVI00024 = "Fail to set the convert output file  ";
inline constexpr std::string_view TEXT_AVI00025 = "Fail to set the Target Format AVI  ";
inline constexpr std::string_view TEXT_AVI00026 = "Out of Memory!  ";
inline constexpr std::string_view TEXT_AVI00027 = "Fail to create DIB section  ";
inline constexpr std::string_view TEXT_AVI00028 = "Fail to create Font indirect  ";
inline constexpr std::string_view TEXT_AVI00029 = "Fail to Start Convert Object  ";
// Common start of both disk texts, blaming a full disk or an access error and recalling the 4 GB
// limit of FAT32. The added parts follow its trailing blanks directly.
inline constexpr std::string_view TEXT_DISK =
    QVX_TEXT("qvx",
             "하드디스크 저장 공간이 부족하거나 접근에러가 발생하였습니다.   \n"
             "파일시스템이 FAT32인경우 최대 4GB를 넘을 수 없습니다.    ");
inline constexpr std::string_view TEXT_AVI00032 = "Fail to get Audio Sample Data  ";
inline constexpr std::string_view TEXT_AVI00033 = "Fail to set Audio Data  ";
// Texts 34 to 38 name the steps done on a video sample: time, media time, sync point, data and
// delivery.
inline constexpr std::string_view TEXT_AVI00034 = "Fail to set the time based on frame rate ";
inline constexpr std::string_view TEXT_AVI00035 = "Fail to set media time ";
inline constexpr std::string_view TEXT_AVI00036 = "Fail to set Sync Point  ";
inline constexpr std::string_view TEXT_AVI00037 = "Fail to set DIB Data ";
inline constexpr std::string_view TEXT_AVI00038 = "Fail to send the video sample downstrem ";
inline constexpr std::string_view TEXT_AVI00042 = "Fail to stop convert process ";

// "Error (AVI000nn)" for a code number.
std::string avi_caption(int code);
// The disk texts of AVI00030 ("%s\n(0x%8.8X)") and AVI00031 ("%s-Audio\n(0x%8.8X)").
std::string disk_text(std::int32_t result);
std::string disk_audio_text(std::int32_t result);

}  // namespace qvx::recorder
