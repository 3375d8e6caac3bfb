#!/usr/bin/env python3
"""Writes the seed corpora of the parser fuzz targets from the unit tests'
tables: python3 fuzz/seeds_from_tests.py, from the repository's top. Run it
again when a table changes; it rewrites the seeds it owns."""
import ast, base64, os, re, struct
root='fuzz/corpus'

def write(name, items):
    d=f'{root}/{name}'
    os.makedirs(d, exist_ok=True)
    for old in os.listdir(d):
        if old.startswith('seed_'): os.remove(f'{d}/{old}')
    seen=[]
    for b in items:
        if b not in seen: seen.append(b)
    for i,b in enumerate(seen):
        open(f'{d}/seed_{i:03d}','wb').write(b)
    print(name, len(seen))
LIT=r'(?:R"\((?:.|\n)*?\)"|"(?:[^"\\\n]|\\.)*")'
def literals(text):
    """Each run of adjacent string literals, joined, as bytes."""
    text=re.sub(r'^\s*//[^\n]*', '', text, flags=re.M)
    out=[]
    for m in re.finditer(LIT+r'(?:\s*'+LIT+r')*', text):
        b=b''
        for p in re.findall(LIT, m.group(0)):
            b+= p[3:-2].encode() if p.startswith('R"(') else ast.literal_eval('b'+p)
        out.append(b)
    return out
src=open('tests/unit/remote_address/url_against_node_test.cpp').read()
block=src[src.index('kInputs = {'):src.index('};', src.index('kInputs = {'))]
urls=literals(block)
write('fuzz_url', urls)
hosts=[]
for u in urls:
    t=u.split(b'//',1)
    if len(t)==2:
        hosts.append(re.split(rb'[/?#\\]', t[1])[0].split(b'@')[-1])
write('fuzz_url_host', [b'\x00'+h for h in hosts]+[b'\x01'+h for h in hosts])
tsrc=open('tests/unit/pairing/token_and_texts_test.cpp').read()
foreign=re.search(r'kForeignToken =\s*"([^"]+)"', tsrc).group(1).encode()
def b64(s): return base64.urlsafe_b64encode(s.encode()).rstrip(b'=')
records=[l.decode() for l in literals(tsrc) if l.startswith(b'{') or l.startswith(b'[')]
write('fuzz_pairing_token', [foreign, b'  \n'+foreign+b'\t\n', b'abc+', b'abc=', b'abcde', b'ab']+[b64(r) for r in records])
msrc=open('tests/unit/update/manifest_test.cpp').read()
kart=literals(msrc[msrc.index('kArtifact ='):msrc.index(';', msrc.index('kArtifact ='))])[0].decode()
texts=[l for l in literals(msrc) if l.startswith(b'{') or l.startswith(b'"') or l.startswith(b'\xef')]
texts+=[('{"artifacts":['+kart+']}').encode(), ('{"version":"0.2.0","artifacts":['+kart[:-1]+',"version":"0.3.0","format":"deb"}]}').encode(), b'', b'{}']
write('fuzz_update_manifest', [t for t in texts if not t.startswith(b'invalid')])
def msg(t, body): return struct.pack('>I', 1+len(body))+bytes([t])+body
streams=[msg(4,b'\xab'*32+b'\x5c'*1200)+msg(7,b''),
         msg(4,b'\x11'*32+b'\x22'*300)+msg(7,b'')+msg(5,b'\x11'*32+b'\x22'*300),
         msg(4,b'\x11'*32+b'\x22'*300)+msg(7,b'')+b'\xff\xff\xff\xff\x05',
         msg(1,b'\x01'*96), msg(2,b'\x02'*16), msg(3,b'too many endpoints from this address'),
         msg(3,b'\x1b[31mred\x07'+'é'.encode()+b'\xc2\x85'), msg(6,b'127.0.0.1:4000'),
         b'\x00\x00\x00\x00\x05', b'\x00\x01\x00\x01\x05', msg(4, b'\x11'*32), msg(4, b'\x11'*31)]
write('fuzz_relay_wire', [bytes([cut])+s for s in streams for cut in (0, 3, 200)])
