/*
 * Looks up what a key does by its window and control id, and puts the translated text on the
 * button. describe_key() asks key_description(), which picks the window's constant table and lets
 * find() search it. The tables hold the untranslated Korean texts; translation happens in
 * describe_key(), at the moment the button is described. Nothing here renews a tip later, so a
 * button keeps the language it was given.
 */
#include "viewer/key_tips.h"

#include <QAbstractButton>
#include <iterator>

#include "desktop/program_language.h"
#include "platform/user_text.h"
#include "viewer/control_ids.h"
#include "viewer/image_processing_dialog.h"

namespace qvx::viewer {

namespace {

// One row of a table. The id has a meaning only within its own window's table, so a lookup needs
// the window as well. The rows are compile-time constants, so a returned text pointer stays valid
// for the whole run.
struct KeyTip {
    int control;
    const char* text;
};

// The faces carry abbreviations ("Pexe", "I-rcl", "Fz."); these say what the keys do.
constexpr KeyTip MAIN_TIPS[] = {
    {MAIN_QUAR, QVX_TEXT("qvx", "1/4 크기 화면 (256 x 192)")},
    {MAIN_HALF, QVX_TEXT("qvx", "1/2 크기 화면 (512 x 384)")},
    {MAIN_FULL, QVX_TEXT("qvx", "원래 크기 화면 (1024 x 768)")},
    {MAIN_SCREEN, QVX_TEXT("qvx", "전체 화면으로 보기")},
    {MAIN_CTRL, QVX_TEXT("qvx", "컨트롤 패널 보이기")},
    {MAIN_QUICK, QVX_TEXT("qvx", "빠른 저장 (F2)")},
    {MAIN_EXIT, QVX_TEXT("qvx", "프로그램 종료")},
    {MAIN_CLOSE, QVX_TEXT("qvx", "프로그램 종료")},
    {MAIN_MINIMISE, QVX_TEXT("qvx", "최소화")},
    {MAIN_ABOUT, QVX_TEXT("qvx", "프로그램 정보")},
    {MAIN_OPTIONS, QVX_TEXT("qvx", "옵션")},
};

// The number keys have consecutive ids that count from 0 while their texts count from 1:
// PANEL_NUMBER_FIRST + 3 is described as number 4. A new number key needs its own row here, as the
// lookup does not compute texts.
constexpr KeyTip PANEL_TIPS[] = {
    {PANEL_WIDE, QVX_TEXT("qvx", "줌 축소 (Wide)")},
    {PANEL_TELE, QVX_TEXT("qvx", "줌 확대 (Tele)")},
    {PANEL_IRIS_MINUS, QVX_TEXT("qvx", "조리개 닫기 (어둡게)")},
    {PANEL_IRIS_PLUS, QVX_TEXT("qvx", "조리개 열기 (밝게)")},
    {PANEL_NEAR, QVX_TEXT("qvx", "초점 가까이")},
    {PANEL_FAR, QVX_TEXT("qvx", "초점 멀리")},
    {PANEL_BLUE_MINUS, QVX_TEXT("qvx", "파란색 줄이기")},
    {PANEL_BLUE_PLUS, QVX_TEXT("qvx", "파란색 늘리기")},
    {PANEL_RED_MINUS, QVX_TEXT("qvx", "빨간색 줄이기")},
    {PANEL_RED_PLUS, QVX_TEXT("qvx", "빨간색 늘리기")},
    {PANEL_AF, QVX_TEXT("qvx", "자동 초점")},
    {PANEL_AWC, QVX_TEXT("qvx", "자동 화이트 밸런스")},
    {PANEL_LAMP_ON, QVX_TEXT("qvx", "램프 켜기")},
    {PANEL_LAMP_OFF, QVX_TEXT("qvx", "램프 끄기")},
    {PANEL_NEGA, QVX_TEXT("qvx", "네거티브 (필름 반전)")},
    {PANEL_APERTURE, QVX_TEXT("qvx", "윤곽 강조 켜기/끄기")},
    {PANEL_FREEZE, QVX_TEXT("qvx", "카메라 화면 정지 (Freeze)")},
    {PANEL_HZ, QVX_TEXT("qvx", "영상 출력 주파수 전환 (Hz)")},
    {PANEL_EXTERNAL, QVX_TEXT("qvx", "카메라/외부 입력 전환")},
    {PANEL_XGA, QVX_TEXT("qvx", "XGA (사용하지 않음)")},
    {PANEL_ROTATE, QVX_TEXT("qvx", "화면 회전")},
    {PANEL_FREE, QVX_TEXT("qvx", "메모리 화면 끝내기")},
    {PANEL_IMAGE_SAVE, QVX_TEXT("qvx", "카메라 메모리에 화면 저장")},
    {PANEL_IMAGE_RECALL, QVX_TEXT("qvx", "카메라 메모리의 화면 불러오기")},
    {PANEL_DIVIDE, QVX_TEXT("qvx", "화면 2분할")},
    {PANEL_SHIFT, QVX_TEXT("qvx", "분할 화면 옮기기")},
    {PANEL_DIVIDE_NINE, QVX_TEXT("qvx", "화면 9분할")},
    {PANEL_NUMBER_FIRST + 0, QVX_TEXT("qvx", "번호 1")},
    {PANEL_NUMBER_FIRST + 1, QVX_TEXT("qvx", "번호 2")},
    {PANEL_NUMBER_FIRST + 2, QVX_TEXT("qvx", "번호 3")},
    {PANEL_NUMBER_FIRST + 3, QVX_TEXT("qvx", "번호 4")},
    {PANEL_NUMBER_FIRST + 4, QVX_TEXT("qvx", "번호 5")},
    {PANEL_NUMBER_FIRST + 5, QVX_TEXT("qvx", "번호 6")},
    {PANEL_NUMBER_FIRST + 6, QVX_TEXT("qvx", "번호 7")},
    {PANEL_NUMBER_FIRST + 7, QVX_TEXT("qvx", "번호 8")},
    {PANEL_PRESET_EXECUTE, QVX_TEXT("qvx", "광학 프리셋 불러오기")},
    {PANEL_PRESET_SAVE, QVX_TEXT("qvx", "광학 프리셋 저장")},
    {PANEL_CAPTURE, QVX_TEXT("qvx", "실시간/정지 화면 전환 (캡쳐)")},
    {PANEL_SAVE, QVX_TEXT("qvx", "정지 화면 저장")},
    {PANEL_PRINT, QVX_TEXT("qvx", "정지 화면 인쇄")},
    {PANEL_DIP, QVX_TEXT("qvx", "이미지 처리")},
    {PANEL_CLOSE, QVX_TEXT("qvx", "컨트롤 패널 닫기")},
    {PANEL_MINI, QVX_TEXT("qvx", "미니바로 바꾸기")},
    {PANEL_HALF, QVX_TEXT("qvx", "1/2 크기 화면으로 돌아가기")},
};

// Keys that do the same as a control panel key repeat that key's wording under their own id, such
// as MINI_WIDE and PANEL_WIDE. Change both rows together, or the two windows will describe one
// function differently.
constexpr KeyTip MINI_BAR_TIPS[] = {
    {MINI_CTRL, QVX_TEXT("qvx", "컨트롤 패널로 바꾸기")},
    {MINI_WIDE, QVX_TEXT("qvx", "줌 축소 (Wide)")},
    {MINI_TELE, QVX_TEXT("qvx", "줌 확대 (Tele)")},
    {MINI_AWC, QVX_TEXT("qvx", "자동 화이트 밸런스")},
    {MINI_CAPTURE, QVX_TEXT("qvx", "실시간/정지 화면 전환 (캡쳐)")},
    {MINI_SAVE, QVX_TEXT("qvx", "정지 화면 저장")},
    {MINI_PRINT, QVX_TEXT("qvx", "정지 화면 인쇄")},
    {MINI_DIP, QVX_TEXT("qvx", "이미지 처리")},
    {MINI_EXIT, QVX_TEXT("qvx", "1/2 크기 화면으로 돌아가기")},
};

// Only the dialog's push keys have rows. The sliders, the numbers, the histogram box and the
// Stretching key have none, so a lookup of DIP_STRETCHING (2134) gives null.
constexpr KeyTip IMAGE_PROCESSING_TIPS[] = {
    {DIP_CLOSE, QVX_TEXT("qvx", "닫기")},
    {DIP_RESET, QVX_TEXT("qvx", "효과 초기화")},
    {DIP_NORMAL, QVX_TEXT("qvx", "효과 없음")},
    {DIP_BW, QVX_TEXT("qvx", "흑백")},
    {DIP_NEGATIVE, QVX_TEXT("qvx", "네거티브")},
    {DIP_BINARIZE, QVX_TEXT("qvx", "이진화 (검정과 흰색만)")},
    {DIP_EDGE, QVX_TEXT("qvx", "윤곽선 검출")},
    {DIP_ROTATE, QVX_TEXT("qvx", "회전")},
    {DIP_EMBOSS, QVX_TEXT("qvx", "엠보스")},
    {DIP_SHARPNESS, QVX_TEXT("qvx", "선명하게")},
};

// The array size is deduced from the table, so tables of different lengths share this search and
// no separate count can go stale. The scan runs from the top: if an id were listed twice, the
// first row would win.
template <std::size_t N>
const char* find(const KeyTip (&tips)[N], int control) {
    for (const KeyTip& tip : tips) {
        if (tip.control == control) return tip.text;
    }
    return nullptr;
}

}  // namespace

const char* key_description(KeyWindow window, int control) {
    // There is no default case, so a compiler that checks enum switches can point out a window
    // added to KeyWindow without a table here.
    switch (window) {
        case KeyWindow::MAIN:
            return find(MAIN_TIPS, control);
        case KeyWindow::PANEL:
            return find(PANEL_TIPS, control);
        case KeyWindow::MINI_BAR:
            return find(MINI_BAR_TIPS, control);
        case KeyWindow::IMAGE_PROCESSING:
            return find(IMAGE_PROCESSING_TIPS, control);
    }
    // Reached only by a value that is none of the enumerators.
    return nullptr;
}

void describe_key(QAbstractButton& key, KeyWindow window, int control) {
    const char* text = key_description(window, control);
    // For an unknown id the button keeps whatever tool tip and accessible name it already had, so
    // a missing row shows up as a key without a tip and not as an error.
    if (!text) return;
    const QString shown = desktop::shown_text(text);
    key.setToolTip(shown);
    key.setAccessibleName(shown);
}

}  // namespace qvx::viewer
