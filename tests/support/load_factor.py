# Calibration of the machine's load for the tests that bound time: prints how
# many times longer than its own CPU time a short CPU-bound run takes right
# now (1.0 with a core to spare, about 2 when every core has two runnable
# threads). A frame gap of the program stretches by the same factor.
import time

wall0, cpu0 = time.perf_counter(), time.process_time()
x = 0
while time.process_time() - cpu0 < 0.4:
    for i in range(20000):
        x += i
wall, cpu = time.perf_counter() - wall0, time.process_time() - cpu0
print("%.1f" % max(1.0, wall / cpu))
