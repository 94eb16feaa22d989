<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ko">
<context>
    <name>QFileDialog</name>
    <message>
        <source>%1
Directory not found.
Please verify the correct directory name was given.</source>
        <translation>%1
Directory not found.
Please verify the correct directory name was given.</translation>
    </message>
</context>
<context>
    <name>qvx</name>
    <message>
        <source>USB통신에 문제가 발생하여 프로그램을 종료합니다.
USB케이블이 빠졌거나 세트 전원이 꺼져있는지 확인해보세요!  </source>
        <translation>The USB connection failed and the program will end.
Check whether the USB cable came out or the camera was switched off.</translation>
    </message>
    <message>
        <source>USB통신에 문제가 발생하여 프로그램을 종료합니다.
USB2.0/USB1.1 모드 검출에 실패하였습니다!    </source>
        <translation>The USB connection failed and the program will end.
The USB 2.0 / USB 1.1 mode could not be detected.</translation>
    </message>
    <message>
        <source>프로그램이 이미 실행중이거나 종료중입니다. 
잠시후에 다시 시도해 보세요. 
다른 QVX 프로그램 시리즈가 실행중이면 프로그램을 종료하시기 바라며 
프로그램이 비정상적으로 종료된 경우, USB 코드를 뽑았다가 다시 연결해보시기 바랍니다.   </source>
        <translation>The program is already running or is ending.
Please try again in a moment.
If another QVX program is running, please close it;
if the program ended abnormally, unplug the USB cable and plug it in again.</translation>
    </message>
    <message>
        <source>비트맵 핸들 생성 실패</source>
        <translation>The bitmap could not be created.</translation>
    </message>
    <message>
        <source>비트맵 변환 실패</source>
        <translation>The bitmap could not be converted.</translation>
    </message>
    <message>
        <source>출력을 진행할 수 없습니다. </source>
        <translation>The picture cannot be printed.</translation>
    </message>
    <message>
        <source>비트맵 핸들 생성 실패 </source>
        <translation>The bitmap could not be created.</translation>
    </message>
    <message>
        <source>비트맵 변환 실패 </source>
        <translation>The bitmap could not be converted.</translation>
    </message>
    <message>
        <source>출력을 시작할 수 없습니다. </source>
        <translation>The print job cannot be started.</translation>
    </message>
    <message>
        <source>이미지 출력에 실패하였습니다. </source>
        <translation>Printing the picture failed.</translation>
    </message>
    <message>
        <source>출력을 종료할 수 없습니다. </source>
        <translation>The print job cannot be finished.</translation>
    </message>
    <message>
        <source>이미지 저장에 실패하였습니다.
BMP와 JPEG형식의 포맷만 지원합니다.  </source>
        <translation>Saving the picture failed.
Only the BMP and JPEG formats are supported.</translation>
    </message>
    <message>
        <source>이미지 저장에 실패하였습니다. </source>
        <translation>Saving the picture failed.</translation>
    </message>
    <message>
        <source>1/4 크기 화면 (256 x 192)</source>
        <translation>Quarter-size view (256 x 192)</translation>
    </message>
    <message>
        <source>1/2 크기 화면 (512 x 384)</source>
        <translation>Half-size view (512 x 384)</translation>
    </message>
    <message>
        <source>원래 크기 화면 (1024 x 768)</source>
        <translation>Full-size view (1024 x 768)</translation>
    </message>
    <message>
        <source>전체 화면으로 보기</source>
        <translation>Full-screen view</translation>
    </message>
    <message>
        <source>컨트롤 패널 보이기</source>
        <translation>Show the control panel</translation>
    </message>
    <message>
        <source>빠른 저장 (F2)</source>
        <translation>Quick save (F2)</translation>
    </message>
    <message>
        <source>프로그램 종료</source>
        <translation>Exit the program</translation>
    </message>
    <message>
        <source>최소화</source>
        <translation>Minimise</translation>
    </message>
    <message>
        <source>프로그램 정보</source>
        <translation>About the program</translation>
    </message>
    <message>
        <source>옵션</source>
        <translation>Options</translation>
    </message>
    <message>
        <source>줌 축소 (Wide)</source>
        <translation>Zoom out (Wide)</translation>
    </message>
    <message>
        <source>줌 확대 (Tele)</source>
        <translation>Zoom in (Tele)</translation>
    </message>
    <message>
        <source>조리개 닫기 (어둡게)</source>
        <translation>Close the iris (darker)</translation>
    </message>
    <message>
        <source>조리개 열기 (밝게)</source>
        <translation>Open the iris (brighter)</translation>
    </message>
    <message>
        <source>초점 가까이</source>
        <translation>Focus nearer</translation>
    </message>
    <message>
        <source>초점 멀리</source>
        <translation>Focus farther</translation>
    </message>
    <message>
        <source>파란색 줄이기</source>
        <translation>Less blue</translation>
    </message>
    <message>
        <source>파란색 늘리기</source>
        <translation>More blue</translation>
    </message>
    <message>
        <source>빨간색 줄이기</source>
        <translation>Less red</translation>
    </message>
    <message>
        <source>빨간색 늘리기</source>
        <translation>More red</translation>
    </message>
    <message>
        <source>자동 초점</source>
        <translation>Auto focus</translation>
    </message>
    <message>
        <source>자동 화이트 밸런스</source>
        <translation>Auto white balance</translation>
    </message>
    <message>
        <source>램프 켜기</source>
        <translation>Lamp on</translation>
    </message>
    <message>
        <source>램프 끄기</source>
        <translation>Lamp off</translation>
    </message>
    <message>
        <source>네거티브 (필름 반전)</source>
        <translation>Negative (for film)</translation>
    </message>
    <message>
        <source>윤곽 강조 켜기/끄기</source>
        <translation>Edge enhancement on or off</translation>
    </message>
    <message>
        <source>카메라 화면 정지 (Freeze)</source>
        <translation>Freeze the camera picture</translation>
    </message>
    <message>
        <source>영상 출력 주파수 전환 (Hz)</source>
        <translation>Switch the video output frequency (Hz)</translation>
    </message>
    <message>
        <source>카메라/외부 입력 전환</source>
        <translation>Switch between the camera and the external input</translation>
    </message>
    <message>
        <source>XGA (사용하지 않음)</source>
        <translation>XGA (not used)</translation>
    </message>
    <message>
        <source>화면 회전</source>
        <translation>Rotate the picture</translation>
    </message>
    <message>
        <source>메모리 화면 끝내기</source>
        <translation>Leave the memory display</translation>
    </message>
    <message>
        <source>카메라 메모리에 화면 저장</source>
        <translation>Store the picture in the camera memory</translation>
    </message>
    <message>
        <source>카메라 메모리의 화면 불러오기</source>
        <translation>Recall a picture from the camera memory</translation>
    </message>
    <message>
        <source>화면 2분할</source>
        <translation>Split the screen in two</translation>
    </message>
    <message>
        <source>분할 화면 옮기기</source>
        <translation>Shift the split screen</translation>
    </message>
    <message>
        <source>화면 9분할</source>
        <translation>Split the screen in nine</translation>
    </message>
    <message>
        <source>번호 1</source>
        <translation>Number 1</translation>
    </message>
    <message>
        <source>번호 2</source>
        <translation>Number 2</translation>
    </message>
    <message>
        <source>번호 3</source>
        <translation>Number 3</translation>
    </message>
    <message>
        <source>번호 4</source>
        <translation>Number 4</translation>
    </message>
    <message>
        <source>번호 5</source>
        <translation>Number 5</translation>
    </message>
    <message>
        <source>번호 6</source>
        <translation>Number 6</translation>
    </message>
    <message>
        <source>번호 7</source>
        <translation>Number 7</translation>
    </message>
    <message>
        <source>번호 8</source>
        <translation>Number 8</translation>
    </message>
    <message>
        <source>광학 프리셋 불러오기</source>
        <translation>Recall an optics preset</translation>
    </message>
    <message>
        <source>광학 프리셋 저장</source>
        <translation>Save an optics preset</translation>
    </message>
    <message>
        <source>실시간/정지 화면 전환 (캡쳐)</source>
        <translation>Capture: switch between the live and the frozen picture</translation>
    </message>
    <message>
        <source>정지 화면 저장</source>
        <translation>Save the frozen picture</translation>
    </message>
    <message>
        <source>정지 화면 인쇄</source>
        <translation>Print the frozen picture</translation>
    </message>
    <message>
        <source>이미지 처리</source>
        <translation>Image processing</translation>
    </message>
    <message>
        <source>컨트롤 패널 닫기</source>
        <translation>Close the control panel</translation>
    </message>
    <message>
        <source>미니바로 바꾸기</source>
        <translation>Switch to the mini bar</translation>
    </message>
    <message>
        <source>1/2 크기 화면으로 돌아가기</source>
        <translation>Back to the half-size view</translation>
    </message>
    <message>
        <source>컨트롤 패널로 바꾸기</source>
        <translation>Switch to the control panel</translation>
    </message>
    <message>
        <source>닫기</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>효과 초기화</source>
        <translation>Reset the effects</translation>
    </message>
    <message>
        <source>효과 없음</source>
        <translation>No effect</translation>
    </message>
    <message>
        <source>흑백</source>
        <translation>Black and white</translation>
    </message>
    <message>
        <source>네거티브</source>
        <translation>Negative</translation>
    </message>
    <message>
        <source>이진화 (검정과 흰색만)</source>
        <translation>Binarization (black and white only)</translation>
    </message>
    <message>
        <source>윤곽선 검출</source>
        <translation>Edge detection</translation>
    </message>
    <message>
        <source>회전</source>
        <translation>Rotation</translation>
    </message>
    <message>
        <source>엠보스</source>
        <translation>Emboss</translation>
    </message>
    <message>
        <source>선명하게</source>
        <translation>Sharpness</translation>
    </message>
    <message>
        <source> 현재 빠른 저장(Q-SAVE) 폴더 : (USB2.0 전용)</source>
        <translation> Current quick-save (Q-SAVE) folder (USB 2.0 only) </translation>
    </message>
    <message>
        <source>변경</source>
        <translation>Change</translation>
    </message>
    <message>
        <source> 미니바 자동 숨김 시간 </source>
        <translation> Mini bar auto-hide time </translation>
    </message>
    <message>
        <source>초</source>
        <translation>s</translation>
    </message>
    <message>
        <source>항상 FULL해상도로 저장/출력 (프로그램을 다시 시작해야 함)</source>
        <translation>Always save and print at full resolution (takes effect at the next start)</translation>
    </message>
    <message>
        <source>(USB2.0이상 권장)</source>
        <translation>(USB 2.0 or better recommended)</translation>
    </message>
    <message>
        <source>(0 초 = 항상 보임)</source>
        <translation>(0 s = always shown)</translation>
    </message>
    <message>
        <source>안전모드 (저사양 그래픽카드에서 사용)</source>
        <translation>Safe mode (for low-end graphics cards)</translation>
    </message>
    <message>
        <source>빠른 저장(Q-Save) 폴더를 고르세요...</source>
        <translation>Choose the quick-save (Q-Save) folder...</translation>
    </message>
    <message>
        <source>프로그램이 실행되기 위해서는 최소 1024x768 이상의 해상도가 필요합니다. </source>
        <translation>The program needs a screen of at least 1024x768 pixels.</translation>
    </message>
    <message>
        <source>동영상 캡쳐 시간 제한</source>
        <translation>Limit the recording time</translation>
    </message>
    <message>
        <source>시간:</source>
        <translation>Time:</translation>
    </message>
    <message>
        <source>분</source>
        <translation>min</translation>
    </message>
    <message>
        <source>압축안함</source>
        <translation>Uncompressed</translation>
    </message>
    <message>
        <source>압축 (Xvid)</source>
        <translation>Compressed (Xvid)</translation>
    </message>
    <message>
        <source>압축 (MPEG-4, 저화질)</source>
        <translation>Compressed (MPEG-4, low quality)</translation>
    </message>
    <message>
        <source>압축 (ADPCM)</source>
        <translation>Compressed (ADPCM)</translation>
    </message>
    <message>
        <source>캡쳐(&amp;C)</source>
        <translation>&amp;Capture</translation>
    </message>
    <message>
        <source>정지(&amp;S)</source>
        <translation>&amp;Stop</translation>
    </message>
    <message>
        <source>동영상에 현재시각을 표시합니다.</source>
        <translation>Show the current time in the video.</translation>
    </message>
    <message>
        <source>이미지 상하 뒤집기</source>
        <translation>Turn the picture upside down</translation>
    </message>
    <message>
        <source>동영상에 사용자 문구를 삽입합니다.</source>
        <translation>Insert your own text into the video.</translation>
    </message>
    <message>
        <source>프레임 속도 : </source>
        <translation>Frame rate: </translation>
    </message>
    <message>
        <source>AVI Capture 프로그램은 USB2.0 에서만 동작합니다.  </source>
        <translation>The AVI Capture program works with USB 2.0 only.</translation>
    </message>
    <message>
        <source>사용자 문구는 25자 이내로 작성해주셔야 합니다.   </source>
        <translation>Your text must be at most 25 characters long.</translation>
    </message>
    <message>
        <source>하드디스크에 저장 공간이 부족합니다.   </source>
        <translation>There is not enough free space on the disk.</translation>
    </message>
    <message>
        <source>저장이 완료되었습니다.  </source>
        <translation>The recording was saved.</translation>
    </message>
    <message>
        <source>사용자의 파일시스템이 FAT32 입니다. 한개 파일의 용량은 4 GB를 넘을 수 없습니다.    
(압축안함 : 최대 6분, 고화질 : 최대 12시간, 저화질 : 최대 40시간)</source>
        <translation>Your file system is FAT32: one file cannot be larger than 4 GB.
(uncompressed: at most 6 minutes, high quality: at most 12 hours, low quality: at most 40 hours)</translation>
    </message>
    <message>
        <source>객체생성에 실패하였습니다.  
라이브러리(ltmm_n.dll)가 손상되었거나, DirectX 버전이 낮습니다. (8.0이상 필요)</source>
        <translation>The recording objects could not be created.
The multimedia library (ltmm_n.dll) is damaged, or the DirectX version is too old (8.0 or later needed).</translation>
    </message>
    <message>
        <source>Mpeg4 코덱이 설치되지 않았습니다.  
캡쳐된 영상은 압축되지 않을 것입니다.  </source>
        <translation>The MPEG-4 codec is not installed.
The recorded video will not be compressed.</translation>
    </message>
    <message>
        <source>오디오 코덱이 설치되지 않았습니다.  
음성 데이터는 압축되지 않을 것입니다.  </source>
        <translation>The audio codec is not installed.
The recorded sound will not be compressed.</translation>
    </message>
    <message>
        <source>하드디스크 저장 공간이 부족하거나 접근에러가 발생하였습니다.   
파일시스템이 FAT32인경우 최대 4GB를 넘을 수 없습니다.    </source>
        <translation>There is not enough free space on the disk, or the disk could not be written.
On a FAT32 file system a file cannot be larger than 4 GB.</translation>
    </message>
    <message>
        <source>예상 용량 : </source>
        <translation>Estimated size: </translation>
    </message>
</context>
</TS>
