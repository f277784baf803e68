# Makes docs/monitor.png: qevw under Xvfb (with trayer for its icon) with the line monitor
# open, played by a pocket side on a pty: a few commands, one refused, a Read whose third
# block is answered wrongly, then a slow Read photographed in the middle.
#
#   python3 scripts/monitor-screenshot.py build/qevw docs/monitor.png
#
# Needs Xvfb, trayer, xdotool and ImageMagick (scripts/setup installs them).
import os, shutil, subprocess, sys, tempfile, time, tty
qevw, out = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
run = tempfile.mkdtemp(prefix="qevw-shot-")
for d in "abc":
    os.makedirs(os.path.join(run, d), exist_ok=True)
with open(os.path.join(run, "a", "REPORT.TXT"), "wb") as f:
    f.write(bytes((i * 7) & 0xFF for i in range(60000)))
with open(os.path.join(run, "b", "long file name.text"), "w") as f:
    f.write("x")
m, s = os.openpty()
tty.setraw(m)
slave = os.ttyname(s)
with open(os.path.join(run, "QevW.Ini"), "w") as f:
    f.write("[Qev on Win32]\nDir-A=%s/a\nDir-B=%s/b\nDir-C=%s/c\n[Comm]\nPort=1\nBaudRate=9600\nParity=0\n[Devices]\nCOM1=%s\n[Monitor]\nOpen=1\n" % (run, run, run, slave))
# A display number nobody uses (Xvfb picks it and writes it on the pipe): another Xvfb
# running on the machine is left alone.
rfd, wfd = os.pipe()
xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(wfd), "-screen", "0", "1400x620x24"],
                        pass_fds=(wfd,))
os.close(wfd)
display = ":" + os.read(rfd, 16).decode().strip()
time.sleep(1.5)
env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb")
trayer = subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right", "--widthtype", "pixel", "--width", "60", "--height", "24"], env=env)
time.sleep(1)
p = subprocess.Popen([qevw], cwd=run, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
time.sleep(3)
subprocess.run("xdotool search --name '^QEV for Win32$' windowmove 920 30", shell=True, env=env)
subprocess.run("xdotool search --name '通信モニタ' windowmove 0 0", shell=True, env=env)
time.sleep(0.5)
def send(b): os.write(m, bytes(b))
def recv(n):
    got = b""
    while len(got) < n:
        got += os.read(m, n - len(got))
    return got
def name(n):
    base, ext = (n.split(".") + [""])[:2]
    return (base.upper().ljust(8) + ext.upper().ljust(3)).encode()
# A few commands, one of them failing, then a slow Read.
send([0x2F, 0x00]); recv(5)
send([0x21, 0x02, 0x00, 0x01]); recv(1); send(name("MISSING.TXT")); recv(1)
send([0x2C, 0x01, 0x00, 0x00, 0x00]); send(b"???????????"); r = recv(1); recv(14 if r == b"\x2c" else 0)
send([0x21, 0x03, 0x00, 0x01]); recv(1); send(name("REPORT.TXT")); recv(1)
send([0x23, 0x03]); recv(1); send([0x00, 0x60, 0xEA, 0x00])
blocks = 0
shot = False
while True:
    n = recv(1)[0]
    if n == 0:
        break
    recv(n + 1)
    blocks += 1
    if blocks == 1 or blocks % 20 == 0:
        time.sleep(0.005)
    send([0x21 if blocks == 3 else 0x20])  # one block answered wrongly: the host gives up
    if blocks == 3:
        break
recv(1)
time.sleep(0.4)
subprocess.run("xdotool mousemove 300 249 click 1", shell=True, env=env)
send([0x23, 0x03]); recv(1); send([0x00, 0x60, 0xEA, 0x00])
blocks = 0
while True:
    n = recv(1)[0]
    if n == 0:
        break
    recv(n + 1)
    blocks += 1
    time.sleep(0.004)
    if blocks == 300 and not shot:
        subprocess.run(["import", "-window", "root", "-crop", "1390x562+0+0", "+repage", out],
                       env=env)
        shot = True
    send([0x20])
time.sleep(0.5)
p.terminate(); p.wait()
trayer.terminate()
xvfb.terminate()
shutil.rmtree(run)
