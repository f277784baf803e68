<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja_JP">
<context>
    <name>TErrorTexts</name>
    <message>
        <source>権限がありません</source>
        <translation>permission denied</translation>
    </message>
    <message>
        <source>読み出し専用のファイルシステムです</source>
        <translation>the file system is read-only</translation>
    </message>
    <message>
        <source>ディスクに空きがありません</source>
        <translation>the disk is full</translation>
    </message>
    <message>
        <source>ディレクトリではありません</source>
        <translation>not a directory</translation>
    </message>
    <message>
        <source>ディレクトリです</source>
        <translation>it is a directory</translation>
    </message>
    <message>
        <source>使用中です</source>
        <translation>in use</translation>
    </message>
    <message>
        <source>別のプログラム</source>
        <translation>another program</translation>
    </message>
    <message>
        <source>オープンエラー ErrorCode = %1 (%2)</source>
        <translation>Open error ErrorCode = %1 (%2)</translation>
    </message>
    <message>
        <source>ポート %1 にはデバイスが割り当てられていません。通信設定でデバイスを選ぶか、QevW.Ini の [Devices] に %1=/dev/ttyUSB0 のように書いてください。</source>
        <translation>The port %1 has no device. Pick one in Line settings (Options), or write a line such as %1=/dev/ttyUSB0 under [Devices] in QevW.Ini.</translation>
    </message>
    <message>
        <source>オープンエラー ErrorCode = %1</source>
        <translation>Open error ErrorCode = %1</translation>
    </message>
    <message>
        <source>ネットワークの回線 %1 は接続を拒みました: そのポートで待つサーバがありません。ser2net (またはエミュレータ) をそこで起動するか、[Devices] のアドレスを直してください。</source>
        <translation>The network line %1 refused the connection: no server listens on that port. Start ser2net (or the emulator) there, or correct the address under [Devices].</translation>
    </message>
    <message>
        <source>ネットワークの回線 %1 に届きません (%2)。ホストの名前とネットワークを確かめてください。</source>
        <translation>The network line %1 cannot be reached (%2). Check the host name and the network.</translation>
    </message>
    <message>
        <source>ネットワークの回線 %1 を開けません: %2。アドレスとサーバを確かめてください。</source>
        <translation>The network line %1 cannot be opened: %2. Check the address and the server.</translation>
    </message>
    <message>
        <source>回線の報告: %1</source>
        <translation>The line reports: %1</translation>
    </message>
    <message>
        <source>brltty (パッケージ brltty) が %1 を点字ディスプレイとみなして取り上げました。点字ディスプレイを使わないなら: sudo apt remove brltty</source>
        <translation>brltty (package brltty) took %1 for a braille display. If no braille display is used: sudo apt remove brltty</translation>
    </message>
    <message>
        <source>%1 を開く権限がありません。dialout グループに入って (sudo adduser $USER dialout) ログインし直してください。</source>
        <translation>No permission to open %1. Join the dialout group (sudo adduser $USER dialout) and log in again.</translation>
    </message>
    <message>
        <source>%1 はデバイスの名前として使えません。/dev/ttyUSB0、rfc2217://HOST:PORT、socket://HOST:PORT のように書いてください。</source>
        <translation>%1 is no device name qevw can use. Write it as /dev/ttyUSB0, rfc2217://HOST:PORT or socket://HOST:PORT.</translation>
    </message>
    <message>
        <source>入出力エラー ErrorCode = %1</source>
        <translation>I/O error ErrorCode = %1</translation>
    </message>
    <message>
        <source>疑似端末 %1 はなくなりました。代わりの疑似端末に付いていくには、socat の link= のようなリンクを指定してください。</source>
        <translation>The pseudo-terminal %1 is gone; name a link, e.g. socat&apos;s link=, to follow its replacement.</translation>
    </message>
    <message>
        <source>ネットワークの回線 %1 が切れました。qevw は 1 秒ごとにつなぎ直します。サーバとネットワークを確かめてください。</source>
        <translation>The network line %1 was cut. qevw connects again every second; check the server and the network.</translation>
    </message>
    <message>
        <source>設定ファイル %1 に書き込めません: %2。そのディレクトリに書き込めるか、ディスクに空きがあるかを確かめてください。</source>
        <translation>The settings file %1 cannot be written: %2. Check that its directory is writable and the disk has room.</translation>
    </message>
    <message>
        <source>設定ファイル %1 に書き込めません: %2。qevw は通常のファイルにだけ書き込みます。そこにあるものを移すか、-C で別のディレクトリを選んでください。</source>
        <translation>The settings file %1 cannot be written: %2. qevw writes only a regular file: move away what is there, or pick another directory with -C.</translation>
    </message>
    <message>
        <source>設定ファイル %1 を読み込めません: %2。qevw は既定の設定で動き、終了時にもそこへは書き込みません。通常のファイルにしてください。</source>
        <translation>The settings file %1 cannot be read: %2. qevw runs with the default settings and does not write there at the end either. Make it a regular file.</translation>
    </message>
    <message>
        <source>設定ファイル %1 を読み込めません: %2。qevw は既定の設定で動きます。読めるように権限を直してください。</source>
        <translation>The settings file %1 cannot be read: %2. qevw runs with the default settings. Give it permissions that let qevw read it.</translation>
    </message>
    <message>
        <source>通常のファイルではありません</source>
        <translation>not a regular file</translation>
    </message>
    <message>
        <source>名前付きパイプ (FIFO) です</source>
        <translation>it is a named pipe (FIFO)</translation>
    </message>
    <message>
        <source>ソケットです</source>
        <translation>it is a socket</translation>
    </message>
    <message>
        <source>デバイスです</source>
        <translation>it is a device</translation>
    </message>
    <message>
        <source>シンボリックリンクが輪になっていて、行き着くファイルがありません</source>
        <translation>its symbolic links go round in a loop and lead to no file</translation>
    </message>
    <message>
        <source>トレースファイル %1 を開けません: %2。[Monitor] TraceFile を書き込める場所に直してください。qevw はトレースなしで続けます。</source>
        <translation>The trace file %1 cannot be opened: %2. Point [Monitor] TraceFile at a place qevw can write; qevw goes on without a trace.</translation>
    </message>
    <message>
        <source>&apos;%1&apos; は通信速度ではありません。9600 のような整数 (bit/s) を入れてください。</source>
        <translation>&apos;%1&apos; is no speed. Type a whole number of bit/s, such as 9600.</translation>
    </message>
    <message>
        <source>そのファイルかディレクトリがありません</source>
        <translation>no such file or directory</translation>
    </message>
    <message>
        <source>ディレクトリ &apos;%1&apos; はありません。あるディレクトリを選ぶか、作ってから選んでください。</source>
        <translation>The directory &apos;%1&apos; does not exist. Pick one that does, or make it first.</translation>
    </message>
    <message>
        <source>&apos;%1&apos; はディレクトリではありません。ディレクトリを選んでください。</source>
        <translation>&apos;%1&apos; is not a directory. Pick a directory.</translation>
    </message>
    <message>
        <source>ディレクトリ &apos;%1&apos; に入る権限がありません。入れるディレクトリを選ぶか、権限を直してください。</source>
        <translation>No permission to enter the directory &apos;%1&apos;. Pick one you may enter, or change its permissions.</translation>
    </message>
    <message>
        <source>ディレクトリ &apos;%1&apos; に移動できません: %2。別のディレクトリを選んでください。</source>
        <translation>Cannot move to the directory &apos;%1&apos;: %2. Pick another directory.</translation>
    </message>
    <message>
        <source>%1 (pid %2, 設定ファイル %3)</source>
        <translation>%1 (pid %2, settings file %3)</translation>
    </message>
    <message>
        <source>ポート %1 にはデバイスが割り当てられていません。QevW.Ini の [Devices] に %1=/dev/ttyUSB0 のように書くか、--port /dev/ttyUSB0 で起動してください。</source>
        <translation>The port %1 has no device. Write a line such as %1=/dev/ttyUSB0 under [Devices] in QevW.Ini, or start with --port /dev/ttyUSB0.</translation>
    </message>
    <message>
        <source>通信設定で別のデバイスを選んでください</source>
        <translation>pick another device in Line settings (Options)</translation>
    </message>
    <message>
        <source>QevW.Ini の [Devices] の %1 を直すか、--port で別のデバイスを指定してください</source>
        <translation>correct %1 under [Devices] in QevW.Ini or name another device with --port</translation>
    </message>
    <message>
        <source>ポート %1 のデバイス %2 がありません。デバイスをつなぐか、%3。qevw は 1 秒ごとに開き直します。</source>
        <translation>The device %2 of port %1 is not there. Plug the adapter in, or %3; qevw tries again every second.</translation>
    </message>
    <message numerus="yes">
        <source>ポート %1 は使用中です: %2 が使っています。そのプログラムを閉じるか、%3。</source>
        <translation>
            <numerusform>The port %1 is busy: %2 holds it. Close that program, or %3.</numerusform>
            <numerusform>The port %1 is busy: %2 hold it. Close those programs, or %3.</numerusform>
        </translation>
    </message>
    <message>
        <source>ModemManager (パッケージ modemmanager) が %1 をモデムとして調べています。このデバイスを除外するには: %2 (モデムを使わないなら sudo apt remove modemmanager)</source>
        <translation>ModemManager (package modemmanager) probes %1 as a modem. To keep it away from this device: %2 (or, with no modem to use, sudo apt remove modemmanager)</translation>
    </message>
    <message>
        <source>ポート %1 のデバイス %2 を開けません: %3。デバイスとその設定を確かめてください。</source>
        <translation>The device %2 of port %1 cannot be opened: %3. Check the adapter and its settings.</translation>
    </message>
    <message>
        <source>ポートの送受信でエラーが起きました。デバイスとケーブルを確かめてください。</source>
        <translation>The port failed to send or receive. Check the adapter and the cable.</translation>
    </message>
    <message>
        <source>ポート COM%1 のデバイス %2 が失われました (抜かれたか、電源が切れました)。再接続されたら qevw が開き直します。ケーブルとデバイスを確かめてください。</source>
        <translation>The device %2 of port COM%1 was lost (unplugged or switched off). qevw opens it again once it is plugged back in; check the cable and the adapter.</translation>
    </message>
    <message>
        <source>%1 は %2 のセッションの端末です。qevw は人の端末を開きも設定もしません。%3。</source>
        <translation>%1 is the terminal of a session of %2. qevw neither opens nor sets someone&apos;s terminal: %3.</translation>
    </message>
    <message>
        <source>ポート %1 の %2 にあるのは、失われたデバイスではありません。qevw はそのデバイスが戻るのを待ちます。別のデバイスを使うなら、%3。</source>
        <translation>What is at %2 for port %1 now is not the device that was lost. qevw waits for that device to come back; to use another one, %3.</translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>ディレクトリ[A:]</source>
        <translation>Directory [A:]</translation>
    </message>
    <message>
        <source>ディレクトリ[B:]</source>
        <translation>Directory [B:]</translation>
    </message>
    <message>
        <source>ディレクトリ[C:]</source>
        <translation>Directory [C:]</translation>
    </message>
    <message>
        <source>通信設定</source>
        <translation>Line settings</translation>
    </message>
    <message>
        <source>通信モニタ</source>
        <translation>Line monitor</translation>
    </message>
    <message>
        <source>終了</source>
        <translation>Exit</translation>
    </message>
    <message>
        <source>設定を保存せずに終了しますか?</source>
        <translation>End without saving the settings?</translation>
    </message>
    <message>
        <source>再試行(&amp;R)</source>
        <translation>&amp;Retry</translation>
    </message>
    <message>
        <source>保存せずに終了(&amp;E)</source>
        <translation>&amp;End without saving</translation>
    </message>
    <message>
        <source>転送中です: それでも閉じますか?
転送中のファイルは途中までになります。</source>
        <translation>A transfer is in progress: close anyway?
The file being transferred is left partial.</translation>
    </message>
    <message>
        <source>閉じる(&amp;C)</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>続ける(&amp;K)</source>
        <translation>&amp;Keep serving</translation>
    </message>
    <message>
        <source>タスクトレイがありません: OK はウィンドウを隠さずに最小化します</source>
        <translation>no system tray: OK minimizes the window instead of hiding it</translation>
    </message>
    <message>
        <source>タスクトレイに登録しました</source>
        <translation>the icon is in the system tray</translation>
    </message>
    <message>
        <source>タスクトレイがなくなりました: ウィンドウは最小化します</source>
        <translation>the system tray is gone: the window minimizes instead</translation>
    </message>
    <message>
        <source>ドライブ %1 のディレクトリ</source>
        <translation>Drive %1&apos;s directory</translation>
    </message>
    <message>
        <source>ドライブ %1 のディレクトリを選ぶ</source>
        <translation>Choose drive %1&apos;s directory</translation>
    </message>
    <message>
        <source>Option(&amp;S)</source>
        <translation>&amp;Options</translation>
    </message>
    <message>
        <source>OK(&amp;K)</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>Close(&amp;C)</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>ウィンドウを表示</source>
        <translation>Show window</translation>
    </message>
    <message>
        <source>%1 (%2 バイト読み込み、%3 バイト書き込み済み)</source>
        <translation>%1, read %2 bytes, written %3 bytes</translation>
    </message>
    <message>
        <source>%1 (%2 バイト書き込み済み)</source>
        <translation>%1, written %2 bytes</translation>
    </message>
    <message>
        <source>%1 (%2 バイト読み込み済み)</source>
        <translation>%1, read %2 bytes</translation>
    </message>
    <message numerus="yes">
        <source>ポケコンが開いているファイルが %n 個あります: %1。それでも閉じますか?</source>
        <translation>
            <numerusform>%n file open on the pocket computer: %1; close anyway?</numerusform>
            <numerusform>%n files open on the pocket computer: %1; close anyway?</numerusform>
        </translation>
    </message>
    <message>
        <source>、</source>
        <translation>; </translation>
    </message>
    <message>
        <source>ありません: 作成するか、別のディレクトリを選んでください</source>
        <translation>Missing: make it or choose another directory</translation>
    </message>
</context>
<context>
    <name>TForm2</name>
    <message>
        <source>ディレクトリ設定</source>
        <translation>Choose directory</translation>
    </message>
    <message>
        <source>Cancel(&amp;C)</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>OK(&amp;O)</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>ディレクトリ設定 [%1:]</source>
        <translation>Choose drive %1:&apos;s directory</translation>
    </message>
</context>
<context>
    <name>TLineMonitor</name>
    <message>
        <source>ポートは閉じています</source>
        <translation>the port is closed</translation>
    </message>
    <message>
        <source>: 別名 %1 件: </source>
        <translation>: %1 aliases: </translation>
    </message>
    <message>
        <source> ほか %1 件</source>
        <translation> and %1 more</translation>
    </message>
    <message>
        <source>低遅延モード: 有効</source>
        <translation>low-latency mode on</translation>
    </message>
    <message>
        <source>低遅延モード: 認められませんでした</source>
        <translation>low-latency mode not granted</translation>
    </message>
    <message>
        <source>; 遅延タイマ: 読めません (%1)</source>
        <translation>; latency timer unreadable (%1)</translation>
    </message>
    <message>
        <source>; 遅延タイマ: %1 ms (元は %2 ms、終了時に戻します)</source>
        <translation>; latency timer %1 ms (was %2 ms, put back at close)</translation>
    </message>
    <message>
        <source>; 遅延タイマ: %1 ms、書き換えられません: udev の規則で設定できます (README)</source>
        <translation>; latency timer %1 ms, not writable: a udev rule can set it (README)</translation>
    </message>
    <message>
        <source>; 遅延タイマ: %1 ms</source>
        <translation>; latency timer %1 ms</translation>
    </message>
    <message>
        <source>閉じています</source>
        <translation>closed</translation>
    </message>
    <message>
        <source>開いています</source>
        <translation>open</translation>
    </message>
    <message>
        <source>最後: %1 %2</source>
        <translation>last: %1 %2</translation>
    </message>
    <message>
        <source>エラー</source>
        <translation>error</translation>
    </message>
    <message>
        <source>デバイスなし</source>
        <translation>no device</translation>
    </message>
    <message>
        <source> (デバイスがありません)</source>
        <translation> (no device)</translation>
    </message>
    <message>
        <source>デバイス喪失</source>
        <translation>device lost</translation>
    </message>
</context>
<context>
    <name>TMonitorForm</name>
    <message>
        <source>通信モニタ</source>
        <translation>Line monitor</translation>
    </message>
    <message>
        <source>時刻</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>対象</source>
        <translation>Target</translation>
    </message>
    <message>
        <source>コマンド</source>
        <translation>Command</translation>
    </message>
    <message>
        <source>引数</source>
        <translation>Arguments</translation>
    </message>
    <message>
        <source>結果</source>
        <translation>Result</translation>
    </message>
    <message>
        <source>受信</source>
        <translation>In</translation>
    </message>
    <message>
        <source>送信</source>
        <translation>Out</translation>
    </message>
    <message>
        <source>時間 ms</source>
        <translation>Time ms</translation>
    </message>
    <message>
        <source>行を選ぶと、その送受信のバイトが表示されます</source>
        <translation>Choose a row to see the bytes it sent and received</translation>
    </message>
    <message>
        <source>保存...</source>
        <translation>Save...</translation>
    </message>
    <message>
        <source>消去</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>閉じる</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>直近 100 ブロックの中央値: ホストの応答 %1 ms&#x3000;回線の往復 %2 ms</source>
        <translation>Median of the last 100 blocks: host turnaround %1 ms, line round trip %2 ms</translation>
    </message>
    <message>
        <source>待機中</source>
        <translation>Idle</translation>
    </message>
    <message>
        <source>通信の記録を保存</source>
        <translation>Save the line record</translation>
    </message>
    <message>
        <source>テキスト (*.txt);;すべてのファイル (*)</source>
        <translation>Text (*.txt);;All files (*)</translation>
    </message>
    <message>
        <source>%1 に書き込めません: %2</source>
        <translation>Cannot write %1: %2</translation>
    </message>
    <message>
        <source>コマンド %1</source>
        <translation>Commands %1</translation>
    </message>
    <message>
        <source>受信 %1 バイト</source>
        <translation>In %1 bytes</translation>
    </message>
    <message>
        <source>送信 %1 バイト</source>
        <translation>Out %1 bytes</translation>
    </message>
    <message>
        <source>ブロック %1</source>
        <translation>Blocks %1</translation>
    </message>
    <message>
        <source>チェックサム再送 %1</source>
        <translation>Checksum retries %1</translation>
    </message>
    <message>
        <source>タイムアウト %1</source>
        <translation>Time-outs %1</translation>
    </message>
    <message>
        <source>不明フレーム %1</source>
        <translation>Unknown frames %1</translation>
    </message>
    <message>
        <source>エラー %1</source>
        <translation>Errors %1</translation>
    </message>
    <message>
        <source>表示できなかった行 %1</source>
        <translation>Rows not shown %1</translation>
    </message>
    <message>
        <source>デバイスの喪失 %1</source>
        <translation>Devices lost %1</translation>
    </message>
    <message>
        <source>実行中: %1 %2&#x3000;ブロック %3&#x3000;受信 %4 バイト&#x3000;送信 %5 バイト</source>
        <translation>Running: %1 %2, block %3, %4 bytes in, %5 bytes out</translation>
    </message>
</context>
<context>
    <name>TServiceTexts</name>
    <message>
        <source>%1 はホームディレクトリか / で QevW.Ini がないので貸し出しません: --user と同じく設定は %2、ドライブは %3 です (貸し出すには -C %1 か %1/QevW.Ini)</source>
        <translation>%1 is the home directory or / and holds no QevW.Ini, so it is not lent: running as --user does, with the settings in %2 and the drives in %3 (to lend it, give -C %1 or make %1/QevW.Ini)</translation>
    </message>
    <message>
        <source>貸し出すディレクトリ: A: %1  B: %2  C: %3</source>
        <translation>lending A: %1  B: %2  C: %3</translation>
    </message>
    <message>
        <source>ドライブ %1: のディレクトリ %2 がありません (代わりに %3 を貸し出します): 作るか、ウィンドウか QevW.Ini の Dir-%1 で別のディレクトリを選んでください</source>
        <translation>drive %1:&apos;s directory %2 does not exist (%3 is lent instead): make it, or choose another directory in the window or with Dir-%1 in QevW.Ini</translation>
    </message>
    <message>
        <source>%1 を開きました</source>
        <translation>%1 opened</translation>
    </message>
    <message>
        <source>%1 を開き直しました</source>
        <translation>%1 opened again</translation>
    </message>
    <message>
        <source>%1 はネットワークの回線なので、ドライブはそれぞれのツリーの中に留まります</source>
        <translation>drives confined to their trees: %1 is a network line</translation>
    </message>
    <message>
        <source>デバイスなし</source>
        <translation>no device</translation>
    </message>
    <message>
        <source>%1 はすでに %2 (pid %3) が使っています: そのウィンドウを前に出しました</source>
        <translation>%1 is in use by %2 (pid %3) already: its window was brought to the front</translation>
    </message>
    <message>
        <source>%1 はすでに %2 (pid %3) が使っていて、それにはウィンドウがありません。一つの設定ファイルで動くのは一つだけです</source>
        <translation>%1 is in use by %2 (pid %3) already, which has no window: one program at a time runs on a settings file</translation>
    </message>
    <message>
        <source>%1 はすでに %2 (pid %3) が使っています。一つの設定ファイルで動くのは一つだけです</source>
        <translation>%1 is in use by %2 (pid %3) already: one program at a time runs on a settings file</translation>
    </message>
    <message>
        <source>同じ設定ファイルでほかの qevw が動いているかを確かめられません (%1): 確かめずに続けます</source>
        <translation>whether another qevw runs on the same settings file cannot be checked (%1): going on without the check</translation>
    </message>
    <message>
        <source>qevw は終わります。そのプログラムが終わるのを待ってポートを使うには --wait をつけて起動してください</source>
        <translation>qevw ends: to wait until that program ends and then use the port, start it with --wait</translation>
    </message>
    <message>
        <source>%1: 実行中にファイルで編集された設定をそのまま残しました: %2</source>
        <translation>%1: kept as edited in the file while qevw ran: %2</translation>
    </message>
    <message>
        <source>%1 / 1 秒ごとに開き直します</source>
        <translation>%1 / tried again every second</translation>
    </message>
</context>
<context>
    <name>TSetCom</name>
    <message>
        <source>通信設定</source>
        <translation>Line settings</translation>
    </message>
    <message>
        <source>通信速度</source>
        <translation>Speed</translation>
    </message>
    <message>
        <source>デバイス</source>
        <translation>Device</translation>
    </message>
    <message>
        <source>デバイスなし</source>
        <translation>no device</translation>
    </message>
    <message>
        <source>DataBit</source>
        <translation>Data bits</translation>
    </message>
    <message>
        <source>7bit</source>
        <translation>7</translation>
    </message>
    <message>
        <source>8bit</source>
        <translation>8</translation>
    </message>
    <message>
        <source>StopBit</source>
        <translation>Stop bits</translation>
    </message>
    <message>
        <source>1bit</source>
        <translation>1</translation>
    </message>
    <message>
        <source>1.5bit</source>
        <translation>1.5</translation>
    </message>
    <message>
        <source>2bit</source>
        <translation>2</translation>
    </message>
    <message>
        <source>Port</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Port 1</source>
        <translation>Port 1</translation>
    </message>
    <message>
        <source>Port 2</source>
        <translation>Port 2</translation>
    </message>
    <message>
        <source>Port 3</source>
        <translation>Port 3</translation>
    </message>
    <message>
        <source>Port 4</source>
        <translation>Port 4</translation>
    </message>
    <message>
        <source>OK(&amp;O)</source>
        <translation>&amp;OK</translation>
    </message>
    <message>
        <source>Cancel(&amp;C)</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <source>Parity</source>
        <translation>Parity</translation>
    </message>
    <message>
        <source>None</source>
        <translation>None</translation>
    </message>
    <message>
        <source>Odd</source>
        <translation>Odd</translation>
    </message>
    <message>
        <source>Even</source>
        <translation>Even</translation>
    </message>
    <message>
        <source>Mark</source>
        <translation>Mark</translation>
    </message>
    <message>
        <source>Space</source>
        <translation>Space</translation>
    </message>
    <message>
        <source>Flow</source>
        <translation>Flow control</translation>
    </message>
    <message>
        <source>Dtr/Dts</source>
        <translation>DTR/DSR</translation>
    </message>
    <message>
        <source>Rts/Cts</source>
        <translation>RTS/CTS</translation>
    </message>
    <message>
        <source>Xon/Xoff</source>
        <translation>XON/XOFF</translation>
    </message>
    <message>
        <source>(システムの一覧にないデバイス)</source>
        <translation>(not in the system&apos;s device list)</translation>
    </message>
</context>
</TS>
