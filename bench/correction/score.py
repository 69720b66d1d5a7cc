#!/usr/bin/env python3
# score.py CORPUS RESULTS.jsonl [RESULTS.jsonl ...] - scores JSON lines of
# autorotate (or leptonica-alone) against CORPUS/truth.tsv (columns file,
# script, turn, skew, range, twin; turn and skew in autorotate's JSON
# convention): per skew range the median error and the shares within 0.1
# and 0.2 degree, orientation per script and per turn, JPEG twins that keep
# their answer (within 0.1 degree, same turn), and the mean time per page.
import sys, json, csv, statistics, os
corpus = sys.argv[1]
truth = {}
with open(os.path.join(corpus, 'truth.tsv')) as f:
    for row in csv.DictReader(f, delimiter='\t'):
        truth[row['file']] = row
def norm(t):
    t = round(t) % 360
    return {0:0, 90:90, 180:180, 270:-90}[t]
for path in sys.argv[2:]:
    res = {}
    for line in open(path):
        try: j = json.loads(line)
        except Exception: continue
        res[os.path.basename(j['input'])] = j
    by = {}
    orient = {}; jpeg = []
    times = []
    for name, t in truth.items():
        j = res.get(name)
        if j is None or j['status'] != ':OK': 
            by.setdefault(t['range'], []).append(99); orient.setdefault(t['kind'],[]).append(0); continue
        times.append(j['ms'])
        ts = float(t['skew']); tt = int(t['turn'])
        err = abs(j['skew'] - ts) if j.get('skew') is not None else 99
        by.setdefault(t['range'], []).append(err)
        ok = norm(j['turn']) == norm(tt)
        orient.setdefault(t['script'], []).append(1 if ok else 0)
        orient.setdefault('turn%d' % tt, []).append(1 if ok else 0)
        orient.setdefault('all', []).append(1 if ok else 0)
        if t['twin'] != '-' and t['twin'] in res:
            k = res[t['twin']]
            jpeg.append(1 if (abs(k['skew']-j['skew']) <= 0.1 and norm(k['turn']) == norm(j['turn'])) else 0)
    print('==', path, 'pages', len(res), 'mean ms %.0f' % (sum(times)/max(1,len(times))))
    for r, e in sorted(by.items()):
        print('  %-9s n=%3d median %.3f  <=0.1: %5.1f%%  <=0.2: %5.1f%%' % (r, len(e), statistics.median(e),
              100*sum(x<=0.1 for x in e)/len(e), 100*sum(x<=0.2 for x in e)/len(e)))
    print('  orientation: ' + '  '.join('%s %d/%d' % (k, sum(v), len(v)) for k, v in sorted(orient.items())))
    if jpeg: print('  jpeg stable %d/%d' % (sum(jpeg), len(jpeg)))
