<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ja_JP">
<context>
    <name>TErrorTexts</name>
    <message>
        <source>ありません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>権限がありません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>読み出し専用のファイルシステムです</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ディスクに空きがありません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ディレクトリではありません</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ディレクトリです</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>使用中です</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>別のプログラム</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>オープンエラー ErrorCode = %1 (%2)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ポート %1 にはデバイスが割り当てられていません。通信設定でデバイスを選ぶか、QevW.Ini の [Devices] に %1=/dev/ttyUSB0 のように書いてください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>オープンエラー ErrorCode = %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ネットワークの回線 %1 は接続を拒みました: そのポートで待つサーバがありません。ser2net (またはエミュレータ) をそこで起動するか、[Devices] のアドレスを直してください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ネットワークの回線 %1 に届きません (%2)。ホストの名前とネットワークを確かめてください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ネットワークの回線 %1 を開けません: %2。アドレスとサーバを確かめてください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ポート %1 のデバイス %2 がありません。装置をつなぐか、通信設定で別のデバイスを選んでください。qevw は 1 秒ごとに開き直します。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>brltty (パッケージ brltty) が %1 を点字ディスプレイとみなして取り上げました。点字ディスプレイを使わないなら: sudo apt remove brltty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 を開く権限がありません。dialout グループに入って (sudo adduser $USER dialout) ログインし直してください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ポート %1 は使用中です: %2 が使っています。そのプログラムを閉じるか、通信設定で別のポートを選んでください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ModemManager (パッケージ modemmanager) が %1 をモデムとして調べています。この装置を除外するには: %2 (モデムを使わないなら sudo apt remove modemmanager)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 はデバイスの名前として使えません。/dev/ttyUSB0、rfc2217://HOST:PORT、socket://HOST:PORT のように書いてください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ポート %1 のデバイス %2 を開けません: %3。装置とその設定を確かめてください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>入出力エラー ErrorCode = %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ポートの送受信でエラーが起きました。装置とケーブルを確かめてください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ネットワークの回線 %1 が切れました。qevw は 1 秒ごとにつなぎ直します。サーバとネットワークを確かめてください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ポート COM%1 のデバイス %2 が失われました (抜かれたか、電源が切れました)。戻れば qevw が開き直します。ケーブルと装置を確かめてください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>設定ファイル %1 に書き込めません: %2。そのディレクトリに書き込めるか、ディスクに空きがあるかを確かめてください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ディレクトリ %1 はありません。あるディレクトリを選ぶか、作ってから選んでください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 はディレクトリではありません。ディレクトリを選んでください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ディレクトリ %1 に入る権限がありません。入れるディレクトリを選ぶか、権限を直してください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ディレクトリ %1 に移動できません: %2。別のディレクトリを選んでください。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>トレースファイル %1 を開けません: %2。[Monitor] TraceFile を書き込める場所に直してください。qevw はトレースなしで続けます。</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&apos;%1&apos; は通信速度ではありません。9600 のような整数 (bit/s) を入れてください。</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TForm1</name>
    <message>
        <source>ディレクトリ[%1:]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>元のサイズ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ディレクトリ[A:]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ディレクトリ[B:]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>ディレクトリ[C:]</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通信設定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通信モニタ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>終了</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>設定を保存せずに終了しますか?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>再試行(&amp;R)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存せずに終了(&amp;E)</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TForm2</name>
    <message>
        <source>ディレクトリ設定</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TLineMonitor</name>
    <message>
        <source>ポートは閉じています</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> (装置がありません)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>: 別名 %1 件: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source> ほか %1 件</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TMonitorForm</name>
    <message>
        <source>通信モニタ</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>時刻</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>対象</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>コマンド</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>引数</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>結果</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>受信</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>送信</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>時間 ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>行を選ぶと、その送受信のバイトが表示されます</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>保存...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>消去</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>閉じる</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>コマンド %1&#x3000;受信 %2 バイト&#x3000;送信 %3 バイト&#x3000;ブロック %4&#x3000;チェックサム再送 %5&#x3000;タイムアウト %6&#x3000;不明フレーム %7&#x3000;エラー %8&#x3000;装置の喪失 %9</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&#x3000;表示できなかった行 %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>直近 100 ブロックの中央値: ホストの応答 %1 ms&#x3000;回線の往復 %2 ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>実行中: #%1 %2&#x3000;ブロック %3&#x3000;受信 %4 バイト&#x3000;送信 %5 バイト</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>待機中</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通信の記録を保存</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>テキスト (*.txt);;すべてのファイル (*)</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 に書き込めません: %2</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>TSetCom</name>
    <message>
        <source>通信設定</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>通信速度</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>デバイス</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>デバイスなし</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
