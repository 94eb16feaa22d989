#pragma once

namespace qvx::recorder {

// Control ids of the recorder's dialog; tests find a control by its id (object name "id<N>").
enum ControlId : int {
    ID_EXIT = 2,
    ID_CAPTURE = 1000,
    ID_STOP = 1001,
    ID_MINUTES = 1003,
    ID_PICTURE = 1004,
    ID_STAMP_TIME = 1006,
    ID_VIDEO_NONE = 1007,
    ID_VIDEO_XVID = 1008,
    ID_VIDEO_MPEG4_LOW = 1009,
    ID_TIME_LIMIT = 1010,
    ID_ESTIMATE = 1011,
    ID_REC_OFF = 1012,
    ID_REC_ON = 1013,
    ID_ELAPSED = 1014,
    ID_CAPTION_ON = 1015,
    ID_CAPTION = 1016,
    ID_TIME_LABEL = 1017,
    ID_MINUTES_LABEL = 1018,
    ID_AUDIO_NONE = 1019,
    ID_FRAME_RATE = 1021,
    ID_FRAME_RATE_LABEL = 1022,
    ID_FRAME_RATE_UNIT = 1023,  // "frame/sec (5~20)", hidden with the field
    ID_WIDE = 1025,
    ID_TELE = 1026,
    ID_FAR = 1027,
    ID_NEAR = 1028,
    ID_AUDIO_ADPCM = 1029,
    ID_AF = 1030,
    ID_AWC = 1031,
    ID_BRIGHT_PLUS = 1032,
    ID_BRIGHT_MINUS = 1033,
    ID_FLIP = 1020,
};

}  // namespace qvx::recorder
