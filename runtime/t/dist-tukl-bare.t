#!/usr/bin/perl
# tukl's dist commands on a machine without Perl (a root holding only
# glibc): installing needs ExtUtils::Install and signing Module::Signature
# from the machine's perl, which tukl does not carry; each command stops
# with an error that names the module to install, and installs nothing.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/..", "$FindBin::Bin/lib";
use Test::More;
use TukTest qw(bin scratch_dir);
use BareRoot qw(bare_root_unavailable make_bare_root run_in_root root_env copy_into_root);
use TukDistFixture qw(write_zip tukl_unavailable);

for my $reason (tukl_unavailable(), bare_root_unavailable()) { plan skip_all => $reason }

my $root = make_bare_root(scratch_dir());
copy_into_root($root, bin('tukl'), 'tukl');
write_zip("$root/Foo-1.tuk", 'MANIFEST' => "MANIFEST\nMETA.yml\nlib/Foo.pm", 'META.yml' => "name: Foo\nversion: 1\n",
          'lib/Foo.pm' => "package Foo; 1;\n");

my @cases = (
    [ '-i', qr/^Installing a distribution needs the Perl module ExtUtils::Install \(Debian package perl-modules-5\.36\), which cannot be loaded: Can't locate ExtUtils\/Install\.pm/ ],
    [ '-u', qr/^Uninstalling a distribution needs the Perl module ExtUtils::Install / ],
    [ '-s', qr/^Module::Signature version 0\.25 required/ ],
    [ '-v', qr/^Module::Signature version 0\.25 required/ ],
);
for my $case (@cases) {
    my ($letter, $message) = @$case;
    my $r = run_in_root($root, [ '/tukl', $letter, '/Foo-1.tuk' ],
                        env => root_env(PERL_INSTALL_ROOT => '/installed'));
    isnt($r->{status}, 0, "tukl $letter stops");
    like($r->{err}, $message, "tukl $letter names the module");
}
ok(!-e "$root/installed", 'nothing was installed');

done_testing;
