import { signal } from '@angular/core';
import { TestBed } from '@angular/core/testing';

import { SessionService } from '../session/session.service';
import { ApiClient } from './api-client';
import { ApiTransport } from './api-transport';

function clientFor(id: string | null) {
  const organisation = signal(id === null ? null : { id, name: 'Org' });
  TestBed.configureTestingModule({
    providers: [
      { provide: SessionService, useValue: { organisation } },
      { provide: ApiTransport, useValue: {} },
    ],
  });
  return TestBed.inject(ApiClient);
}

describe('ApiClient.org', () => {
  const cases: [string, string][] = [
    ['o1', '/organisations/o1/projects'],
    ['a/b', '/organisations/a%2Fb/projects'],
    ['../admin', '/organisations/..%2Fadmin/projects'],
    ['x?y#z', '/organisations/x%3Fy%23z/projects'],
    ['é 1', '/organisations/%C3%A9%201/projects'],
  ];
  for (const [id, path] of cases) {
    it(`keeps the id ${JSON.stringify(id)} in one segment`, () => {
      expect(clientFor(id).org('/projects')).toBe(path);
    });
  }

  it('refuses without an organisation', () => {
    expect(() => clientFor(null).org('projects')).toThrow();
  });
});
