import { describe, expect, it } from 'vitest'
import { isIPv4, validateAdd, defaultAddForm } from '../src/logic/rules.js'

describe('IPv4 rule', () => {
  it.each([
    ['192.168.1.20', true],
    ['0.0.0.0', true],
    ['255.255.255.255', true],
    ['1.2.3.004', true],
    ['007.1.1.1', true],
    ['199.200.249.250', true],
    ['10.0.0.99', true],
    ['192.168.01.20', false],
    ['1.2.3.04', false],
    ['256.1.1.1', false],
    ['1.2.3', false],
    ['1.2.3.4.5', false],
    ['1.2.3.', false],
    ['.1.2.3', false],
    ['1..2.3', false],
    ['a.b.c.d', false],
    ['1.2.3.4 ', false],
    [' 1.2.3.4', false],
    ['300.1.1.1', false],
    ['1.2.3.0004', false],
    ['260.1.1.1', false],
    ['', false],
  ])('%j -> %s', (text, ok) => {
    expect(isIPv4(text)).toBe(ok)
  })

  it('refuses what is not text', () => {
    expect(isIPv4(undefined)).toBe(false)
    expect(isIPv4(null)).toBe(false)
    expect(isIPv4(19216812)).toBe(false)
  })
})

describe('add form validation', () => {
  it.each([
    ['serial: only the port name is tested', { name: 'n', model: 2 }, { address: 'error.required' }],
    ['serial with a port name passes', { name: 'n', model: 2, address: '/dev/ttyS0' }, {}],
    ['UDP needs ip and port', { name: 'n', model: 3, port: null }, { ip: 'error.ip', port: 'error.required' }],
    ['UDP with a bad ip', { name: 'n', model: 3, ip: '1.2.3.04', port: 4001 }, { ip: 'error.ip' }],
    ['UDP passes', { name: 'n', model: 3, ip: '127.0.0.1', port: 4001 }, {}],
    ['a model is required', { name: 'n', model: undefined, ip: '127.0.0.1', port: 1 }, { model: 'error.required' }],
    ['a name is required', { model: 3, ip: '127.0.0.1', port: 4001 }, { name: 'error.required' }],
  ])('%s', (_name, form, errors) => {
    expect(validateAdd(form)).toEqual(errors)
  })

  it('starts with UDP on port 4001, a split crossing, and no name, ip or address', () => {
    const f = defaultAddForm()
    expect(f).toEqual({
      port: 4001,
      model: 3,
      canalization: { type: 2, left_in: 1, right_in: 3, sidewalk: 2, sidewalk2: 4 },
    })
    expect(JSON.parse(JSON.stringify(f))).not.toHaveProperty('name')
  })
})
