#pragma once

#include <optional>
#include <string_view>

// The data source's message texts and captions. The texts are English; "\n" is a line break and
// trailing blanks belong to the texts.
namespace qvx::twain {

inline constexpr std::string_view CAPTION_TWN00001 = "Error (TWN00001)";
inline constexpr std::string_view TEXT_TWN00001 = "General failure in response to DAT_IDENTITY.  ";
inline constexpr std::string_view CAPTION_TWN00003 = "Error (TWN00003)";
inline constexpr std::string_view TEXT_TWN00003 =
    "General failure in response to DAT_SETUPMEMXFER, not supported.  ";
inline constexpr std::string_view CAPTION_TWN00005 = "Error (TWN00005)";
inline constexpr std::string_view TEXT_TWN00005 =
    "General failure in response to DAT_IMAGEMEMXFER.  ";
inline constexpr std::string_view CAPTION_TWN00006 = "Error (TWN00006)";
inline constexpr std::string_view TEXT_TWN00006 =
    "General failure in response to DAT_IMAGENATIVEXFER.  ";
inline constexpr std::string_view CAPTION_TWN00006_1 = "Error (TWN00006-1)";  // MSG_GET, state 3
inline constexpr std::string_view CAPTION_TWN00006_3 = "Error (TWN00006-3)";  // MSG_RESET
inline constexpr std::string_view CAPTION_TWN00006_4 = "Error (TWN00006-4)";  // another MSG
inline constexpr std::string_view TEXT_PENDINGXFER =
    "General failure in response to DAT_PENDINGXFER.  ";
inline constexpr std::string_view CAPTION_REALLOC = "QVX TWAIN Driver";
inline constexpr std::string_view TEXT_REALLOC = "ReAlloc failed.";

// The view panel's start-up and link messages (the captions are the camera link's).
inline constexpr std::string_view CAPTION_AWN00001 = "Error (AWN00001)";
inline constexpr std::string_view TEXT_AWN00001 =
    "The Same Program Already Exists or In the Process of Termination.\n"
    "Or the Viewdesk is being used in other QVX program series.\n"
    "In case of Abnormal Off, please disconnect the plug of USB and reconnect it.   ";
inline constexpr std::string_view CAPTION_AWN00002 = "ERROR (AWN00002)";
inline constexpr std::string_view TEXT_AWN00002 =
    "It is impossible to execute USB Viewer under 1024X768 mode";
inline constexpr std::string_view CAPTION_AWN00003 = "Error (AWN00003)";
inline constexpr std::string_view TEXT_DEVICE_NOT_FOUND =
    "Fail to find USB device driver.\nCheck the USB plug or the power of the USB set. ";
inline constexpr std::string_view TEXT_USB_MODE =
    "Fail to find USB device driver.\nCan't detect USB Mode ";
inline constexpr std::string_view TEXT_COMMUNICATION =
    "There is a problem in communication of USB\nCheck the USB plug or the power of USB set. ";
inline constexpr std::string_view CAPTION_AIG00001 = "ERROR (AIG00001)";
inline constexpr std::string_view TEXT_AIG00001 = "Fail to Convert From DIB";
inline constexpr std::string_view CAPTION_AIG00002 = "Error (AIG00002)";
inline constexpr std::string_view TEXT_AIG00002 = "Fail to Create BITMAP HANDLE";

// The English text the data source shows under one of the camera link's or the view panel's
// captions ("Error (AHL00001)", "Error (AEP00004)", ...); nothing for another caption.
std::optional<std::string_view> source_text_for(std::string_view caption);

}  // namespace qvx::twain
