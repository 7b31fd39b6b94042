<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="en">
<context>
    <name>AddCameraView</name>
    <message>
        <source>Find cameras on your local network</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow local network access so Zentaro can look for cameras on the same network as this computer.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find Cameras</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Looking for cameras on your network…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No cameras found. Check that the camera is on the same network or enter its address.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Scan Again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow Zentaro in system settings → Privacy &amp; Security → Local Network.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter an RTSP address instead…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pick a camera to connect</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zentaro checks the connection and shows what to fix if a step fails.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connect a camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>RTSP address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Substream RTSP address (optional)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Username (optional)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password (optional)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trust New Certificate…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Technical Log Copied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy Technical Log</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera Added</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>View Live</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter a valid RTSP or RTSPS address. Use the same host for the main stream and substream.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera could not be reached. Check its power, address, and Wi-Fi or Ethernet connection.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera refused the connection. Check the port and enable RTSP or ONVIF on the camera.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera did not answer in time. Check the network connection and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera rejected the login. Check the camera’s username and password.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera requires an unsupported sign-in method. Enable Digest or use a secure camera address.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera locked this account. Wait for it to unlock or reset the account in the camera’s settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Use the Camera Account from Tapo’s advanced camera settings. Your TP-Link login is separate.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera reported no video profiles. Enable a video stream in its settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera did not provide an RTSP stream. Enable RTSP and check the stream address.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera’s video format is unsupported. Choose H.264 or H.265 in its settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera has reached its connection limit. Close other apps viewing it and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera’s certificate has changed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not verify the camera’s secure connection.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This port expects RTSPS: use an rtsps:// address.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera does not speak TLS on this port: use an rtsp:// address.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera sent no complete picture. Set its keyframe interval to one or two seconds.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The video could not be decoded. Check the camera’s encoder settings and try another stream.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The stream omitted or damaged its video parameters. Restart the stream or change its encoding settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zentaro could not access the keyring. Unlock your login keyring and try again.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This stream is already in your camera list.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera could not be configured. Check the address or enter the RTSP stream manually.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reach the camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Find video streams</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show the first frame</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Name</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Substream RTSP address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Username</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CameraGrid</name>
    <message>
        <source>Add Camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Previous page</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Next page</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CameraLayout</name>
    <message>
        <source>Auto</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>2×2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>3×3</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Spotlight</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CameraNotifications</name>
    <message>
        <source>Person detected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vehicle detected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pet detected</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vehicle departed</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n new events</source>
        <translation>
            <numerusform>%n new event</numerusform>
            <numerusform>%n new events</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>CameraTile</name>
    <message>
        <source>Picture in Picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Expand</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trust New Certificate…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All cameras</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CameraZonesView</name>
    <message>
        <source>No cameras yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A camera substream is required for analysis.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detection paused because this computer is too hot. Motion analysis is still running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The vehicle detection model is unavailable.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Analysis: %1 fps</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Ignore area</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detection zone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add a camera to draw the zones where it looks for activity.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Camera</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>CertificateDialog</name>
    <message>
        <source>Trust the camera’s new certificate?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>This camera’s certificate is different from last time. That is expected after a reset or firmware update, but it can also mean another device is pretending to be your camera. Trust it only if you changed the camera.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trust New Certificate</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>EventsDestination</name>
    <message>
        <source>No events yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Events appear here when a camera sees a person, a pet, a vehicle or motion.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add a camera, and events appear here when it sees a person, a pet, a vehicle or motion.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Show Live</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Camera</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>Zentaro</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit Zentaro</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Help</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cameras</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Layout</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Follow activity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Wall Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Detection paused because this computer is too hot. Motion analysis is still running.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No cameras yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Local only</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Picture in Picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove Camera…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove this camera?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove Camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not load cameras from the keyring.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not remove the camera from the keyring.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add a camera on your network to watch it live and record it.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MainWindow</name>
    <message>
        <source>Live</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Events</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zones</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Add Camera</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All displays</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PicturePanel</name>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open in app</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>QObject</name>
    <message>
        <source>Connecting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reconnecting…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Frequent RTP loss. Set the camera’s keyframe interval to 1 second.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check the camera username and password.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow Zentaro in system settings → Privacy &amp; Security → Local Network.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not verify the camera’s secure connection.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Check that the camera supports H.264 or H.265 over RTSP.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not connect. Check the camera’s RTSP address.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The camera’s certificate has changed.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The recording drive is unavailable. Recording will resume when it returns.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zentaro could not update the recording index.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Zentaro could not finish writing a recording. Check the drive and available space.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The recording drive has less than 5% free space. Zentaro is removing older clips to free space.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The recording folder can be changed by other users.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>RecordingIssuePanel</name>
    <message>
        <source>Recording</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>SettingsContent</name>
    <message>
        <source>Appearance</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>System</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Light</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Dark</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%n cameras</source>
        <translation>
            <numerusform>%n camera</numerusform>
            <numerusform>%n cameras</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>SettingsWindow</name>
    <message>
        <source>Settings</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>StatusMark</name>
    <message>
        <source>Passed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TrayPanel</name>
    <message numerus="yes">
        <source>%n cameras</source>
        <translation>
            <numerusform>%n camera</numerusform>
            <numerusform>%n cameras</numerusform>
        </translation>
    </message>
    <message>
        <source>No cameras yet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Open Zentaro</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit Zentaro</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>WallView</name>
    <message>
        <source>Wall Mode</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Follow activity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Exit</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Move the pointer to show controls · press Esc to exit</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>ZoneEditor</name>
    <message>
        <source>Zone drawing canvas</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Draw zone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Draw ignore area</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Finish polygon</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Click the picture to place points.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove zone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Camera analysis</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Alert me when these enter the zone</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Person</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Vehicle</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Pet</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Sensitivity</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Record events</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Notifications on this computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Allow notifications for Zentaro in system settings.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Save</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zt::PicturePanel</name>
    <message>
        <source>Picture in Picture</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zt::TrayMenu</name>
    <message>
        <source>Open Zentaro</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Quit Zentaro</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zt::app::CameraGridModel</name>
    <message>
        <source>%1 of %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zt::app::CameraTileModel</name>
    <message>
        <source>Expand</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>All cameras</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Picture in Picture</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Set as Spotlight</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Timeline</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Remove Camera…</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>zt::app::ZentaroApp</name>
    <message>
        <source>Zentaro is still running. Open it again to show its window.</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
