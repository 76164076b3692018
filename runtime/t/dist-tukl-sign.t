#!/usr/bin/perl
# The dist commands -s and -v of the real tukl with a throwaway GnuPG key:
# Module::Signature and gpg are the machine's. -v runs once per word and
# ends with status 0 whatever the result, so the output has to tell it.
use strict;
use warnings;
use FindBin;
use lib "$FindBin::Bin/..", "$FindBin::Bin/lib";
use Test::More;
use Archive::Zip qw(:ERROR_CODES);
use File::Copy ();
use TukTest qw(free_port scratch_dir);
use TukDistFixture qw(write_pure_dist built_tuk read_zip signing_unavailable gnupg_home run_tukl
                      tukl_unavailable);

for my $reason (tukl_unavailable(), signing_unavailable()) { plan skip_all => $reason }

my $scratch = scratch_dir();
my $tmpdir = "$scratch/tmp";
mkdir $tmpdir or die;
my $keys = gnupg_home("$scratch/gnupg");
my $no_keys = gnupg_home("$scratch/gnupg-empty", empty => 1);
my $home = "$scratch/pure";
my $tuk = built_tuk(\&write_pure_dist, $home);
File::Copy::copy($tuk, "$home/a.tuk") or die;

# Key servers only on 127.0.0.1, at a port where nothing listens: nothing
# is fetched, only the key ring counts.
my %signing_env = (MODULE_SIGNATURE_KEYSERVER => '127.0.0.1', MODULE_SIGNATURE_KEYSERVERPORT => free_port());

sub tukl_signing {
    my ($gnupg, @args) = @_;
    return run_tukl(\@args, tmpdir => $tmpdir, cwd => $home, env => { %signing_env, GNUPGHOME => $gnupg });
}

subtest 'tukl -s signs the archive in place' => sub {
    my $r = tukl_signing($keys, '-s', 'a.tuk');
    is($r->{status}, 0, 'runs') or diag($r->{err});
    like($r->{err}, qr/==> SIGNATURE file created successfully\. <==/, "the signature module's message");
    my $zip = read_zip("$home/a.tuk");
    like(scalar $zip->contents('SIGNATURE'), qr/BEGIN PGP SIGNED MESSAGE.*SHA256 \w+ lib\/Foo\/Bar\.pm/s,
         'SIGNATURE member with the digests');
    ok(grep({ $_ eq 'SIGNATURE' } split /\n/, $zip->contents('MANIFEST')), 'listed in MANIFEST');
};

subtest 'tukl -v a.tuk b.tuk: each verified, status 0, the result shown' => sub {
    File::Copy::copy("$home/a.tuk", "$home/b.tuk") or die;
    my $zip = read_zip("$home/b.tuk");
    $zip->contents('lib/Foo/Bar.pm', "package Foo::Bar; sub greeting { 'changed' } 1;\n");
    $zip->overwrite == AZ_OK or die;

    my $r = tukl_signing($keys, '-v', 'a.tuk', 'b.tuk');
    is($r->{status}, 0, 'status 0, although b.tuk fails') or diag($r->{err});
    is($r->{out} =~ /^(Signature of .*)$/m ? $1 : undef, "Signature of 'a.tuk' verified OK.", 'a.tuk: good');
    like($r->{err}, qr/==> MISMATCHED content between SIGNATURE and distribution files! <==\nSignature of 'b\.tuk' could not be verified\.\n/,
         'b.tuk: checked too, and not good');
};

subtest 'tukl -v with a key ring that lacks the key' => sub {
    my $r = tukl_signing($no_keys, '-v', 'a.tuk');
    is($r->{status}, 0, 'status 0') or diag($r->{err});
    like($r->{err}, qr/No public key/, 'gpg could not check it');
    like($r->{err}, qr/^Signature of 'a\.tuk' could not be verified\.$/m, 'which is no good signature');
    unlike($r->{out}, qr/verified OK/, 'and never called good');
};

done_testing;
