import { describe, expect, it } from 'vitest';
import {
  hasSecretChip, readSecretReference, revealSecrets, secretLabel, secretRefsIn, writeSecretReference,
} from './reference';

describe('secret chip content', () => {
  it.each([
    ['entry=Personal/Mail;field=login', { provider: 'keepasshttp', vault: 'KeePass', entry: 'Personal/Mail', field: 'login' }],
    [
      'provider=keepasshttp;vault=KeePass;entry=Personal%2FBanking%2FAmazonLogin;field=password',
      { provider: 'keepasshttp', vault: 'KeePass', entry: 'Personal/Banking/AmazonLogin', field: 'password' },
    ],
    [' field = otp ; entry = a%20b ; colour=red', { provider: 'keepasshttp', vault: 'KeePass', entry: 'a b', field: 'otp' }],
    ['entry=100%;field=a=b', { provider: 'keepasshttp', vault: 'KeePass', entry: '100%', field: 'a=b' }],
    ['vault=Work;entry=x', { provider: 'keepasshttp', vault: 'Work', entry: 'x', field: '' }],
    ['nothing here', { provider: 'keepasshttp', vault: 'KeePass', entry: '', field: '' }],
  ])('reads %s', (content, ref) => {
    expect(readSecretReference(content)).toEqual(ref);
  });

  it.each([
    [{ entry: 'Personal/Mail', field: 'login' }, 'provider=keepasshttp;vault=KeePass;entry=Personal%2FMail;field=login'],
    [{ entry: "a b-_.!~*'()", field: 'password' }, "provider=keepasshttp;vault=KeePass;entry=a%20b-_.!~*'();field=password"],
    [{ entry: 'x;y=z%', field: 'Ключ' }, 'provider=keepasshttp;vault=KeePass;entry=x%3By%3Dz%25;field=%D0%9A%D0%BB%D1%8E%D1%87'],
  ])('writes %j', (fields, content) => {
    const ref = { provider: 'keepasshttp', vault: 'KeePass', ...fields };
    expect(writeSecretReference(ref)).toBe(content);
    expect(readSecretReference(content)).toEqual(ref);
  });

  it('labels a reference, also an empty one', () => {
    expect(secretLabel(readSecretReference('entry=Personal/Mail;field=login'))).toBe('🔑 KeePass/Personal/Mail (login)');
    expect(secretLabel(readSecretReference('x'))).toBe('🔑 KeePass/ ()');
  });
});

describe('copy with secrets', () => {
  it.each([
    ['a @secret[entry=x;field=y] b', true],
    ['@secret\\[entry=x;field=y]', true],
    ['@secret[]', false],
    ['`@secret` [x]', false],
  ])('detects a secret chip in %s', (markdown, found) => {
    expect(hasSecretChip(markdown)).toBe(found);
  });

  const md = 'Mail: @secret[entry=Personal%2FMail;field=password], bank @secret\\[entry=Bank;field=login], again ' +
    '@secret[entry=Personal/Mail;field=password], broken @secret[entry=Nothing]';

  it('asks for each valid pair once, in order', () => {
    expect(secretRefsIn(md)).toEqual([
      { entry: 'Personal/Mail', field: 'password' },
      { entry: 'Bank', field: 'login' },
    ]);
  });

  it('puts the values in and marks what is missing', () => {
    const text = revealSecrets(md, [
      { entry: 'Personal/Mail', field: 'password', value: 's3cr$t', error: null },
      { entry: 'Bank', field: 'login', value: null, error: 'Field "login" not found on entry "Bank"' },
    ]);
    expect(text).toBe('Mail: s3cr$t, bank [secret unavailable: Bank/login], again s3cr$t, broken @secret[entry=Nothing]');
  });

  it('keeps an empty value', () => {
    expect(revealSecrets('[@secret[entry=a;field=b]]', [{ entry: 'a', field: 'b', value: '', error: null }])).toBe('[]');
  });
});
