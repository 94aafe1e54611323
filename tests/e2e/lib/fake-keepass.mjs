// A fake KeePassHTTP server for the end-to-end tests, on 127.0.0.1 with an ephemeral port and real AES-256-CBC: it
// pairs, tests pairings and answers get-logins from the given table of logins ({url: [{Name, Login, Password,
// StringFields: [{Key, Value}]}]}). Every request body it receives is kept in `requests`.
import { createServer } from 'node:http';
import { createCipheriv, createDecipheriv, randomBytes } from 'node:crypto';

function seal(key, iv, text) {
  const cipher = createCipheriv('aes-256-cbc', key, iv);
  return Buffer.concat([cipher.update(Buffer.from(text, 'utf8')), cipher.final()]).toString('base64');
}

function open(key, iv, sealed) {
  const decipher = createDecipheriv('aes-256-cbc', key, iv);
  return Buffer.concat([decipher.update(Buffer.from(sealed, 'base64')), decipher.final()]).toString('utf8');
}

function answer(request, pairings, logins) {
  const nonce = Buffer.from(request.Nonce ?? '', 'base64');
  let key;
  let id = request.Id;
  if (request.RequestType === 'associate') {
    key = Buffer.from(request.Key ?? '', 'base64');
  } else {
    key = pairings.get(id);
    if (!key) return { Success: false };
  }
  try {
    if (open(key, nonce, request.Verifier) !== request.Nonce) throw new Error('verifier');
  } catch {
    return { Success: false, Error: 'Verifier does not match' };
  }
  const replyNonce = randomBytes(16);
  const replyNonceText = replyNonce.toString('base64');
  const reply = { Success: true, Nonce: replyNonceText, Verifier: seal(key, replyNonce, replyNonceText) };
  if (request.RequestType === 'associate') {
    id = `fake-${pairings.size + 1}`;
    pairings.set(id, key);
    reply.Id = id;
  } else if (request.RequestType === 'get-logins') {
    const url = open(key, nonce, request.Url);
    reply.Entries = (logins[url] ?? []).map((e) => ({
      Name: seal(key, replyNonce, e.Name),
      Login: seal(key, replyNonce, e.Login),
      Password: seal(key, replyNonce, e.Password),
      StringFields: (e.StringFields ?? []).map((f) => ({
        Key: seal(key, replyNonce, f.Key),
        Value: seal(key, replyNonce, f.Value),
      })),
    }));
  }
  return reply;
}

export async function startFakeKeepass(logins = {}) {
  const pairings = new Map();
  const requests = [];
  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const body = Buffer.concat(chunks).toString('utf8');
      requests.push(body);
      let reply;
      try {
        reply = answer(JSON.parse(body), pairings, logins);
      } catch (e) {
        reply = { Success: false, Error: String(e) };
      }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(reply));
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    requests,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
